#pragma once

#include <QtGlobal>

class QNetworkReply;
class QNetworkRequest;
class QString;
class QUrl;

// How long and how much the server may cost the program. The program uses these values as they
// stand; tests scale the time-out with setNetTimeScale and shrink the caps with setNetLimits.
struct NetLimits {
    // A request or download that receives no byte for this long fails. A blocking fetch (cover
    // picture, firmware file, download record) ends after this long in any case: the window takes
    // no clicks while it runs.
    int stallTimeoutMs = 30000;
    // API replies: a few hundred models with notes in three languages stay well below 1 MiB.
    qint64 apiBodyBytes = qint64(4) * 1024 * 1024;
    // A button picture is 172x64 pixels; even an uncompressed one is a few tens of KiB.
    qint64 coverBytes = qint64(8) * 1024 * 1024;
    // The most the firmware loader accepts.
    qint64 firmwareBytes = qint64(64) * 1024 * 1024;
    // A model application's package: a desktop program with its resources.
    qint64 packageBytes = qint64(1) * 1024 * 1024 * 1024;
    // Models kept from one list: the column shows about eight at a time, so a hundred is already
    // a long scroll, and each model may cost two blocking picture downloads at start-up.
    int modelCount = 100;
    // A model name is shown on its button and becomes a file name (name + ".exe" stays far below
    // the file system's 255 bytes).
    int nameChars = 64;
    // Notes are shown as the text of a question or of the firmware offer.
    int notesChars = 2000;
};

const NetLimits& netLimits();
void setNetTimeScale(double scale);
// Tests only: every value as given.
void setNetLimits(const NetLimits& limits);

// Applies the stall time-out to a request.
void setStallTimeout(QNetworkRequest& request);
// Downloads go over verified TLS only: a plain-http link, even one named in a verified reply,
// could be answered by anyone on the way.
bool isHttpsUrl(const QUrl& url);

// Watches a reply's body: a Content-Length or a body over maxBytes aborts the reply. A caller
// that reads the body as it comes counts it and calls abortReply itself, and may hold less of it in
// memory (readBufferBytes, when smaller than the cap).
void capReplyBody(QNetworkReply* reply, qint64 maxBytes, qint64 readBufferBytes = 0);
// Ends a reply for a reason of ours (the first reason given is kept).
void abortReply(QNetworkReply* reply, const QString& reason);
// Empty when received matches the reply's Content-Length (or none was announced), else why not.
QString lengthMismatch(QNetworkReply* reply, qint64 received);
// Why a reply failed, for the log: our own reason, the stall time-out, or the reply's error text.
QString replyFailure(QNetworkReply* reply);
// True when a finished reply ended for lack of time: the stall time-out or the blocking deadline.
bool replyRanOutOfTime(QNetworkReply* reply);
// Waits for a reply in a nested event loop that takes no user input, for at most the stall
// time-out: a reply not finished by then is aborted. False when it was.
bool waitExcludingUserInput(QNetworkReply* reply);

/*
 * Runs the reference server as a child process and drives it through a line protocol: commands go
 * to its standard input, and its standard output carries one report line, then "post" notices and
 * "ok"/"error" replies. start reads the "listening" report synchronously and only then hands
 * standard output to the asynchronous reader onReadyRead. readLine and onReadyRead share the
 * m_pending buffer. Methods that wait for a particular line (setFault, waitForPosts) therefore
 * disconnect that reader while they read, so that no line is consumed twice. The posts the server
 * receives are read back from a JSON-lines record file in the object's temporary folder.
 */
#include "tests/support/RefServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#ifndef KORVANE_REFSERVER_BIN
#error "KORVANE_REFSERVER_BIN must name the korvane-refserver executable"
#endif
#ifndef KORVANE_REFSERVER_CATALOGUE
#error "KORVANE_REFSERVER_CATALOGUE must name the sample catalogue folder"
#endif

RefServer::RefServer(QObject* parent) : RefServer(Options{}, parent) {}

RefServer::RefServer(const Options& options, QObject* parent) : QObject(parent), m_options(options) {
    // Server diagnostics belong in the test log; standard output carries the protocol.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // waitForReadyRead in readLine waits on the current read channel, so that channel has to be
    // standard output.
    m_process.setReadChannel(QProcess::StandardOutput);
}

RefServer::~RefServer() {
    stop();
}

// Gives the --tls argument for a mode; any value not listed, including Good, yields "good", and
// PlainHttp never gets here because start passes --http for it instead.
static const char* tlsModeName(RefServer::Tls tls) {
    switch (tls) {
    case RefServer::Tls::Untrusted:
        return "untrusted";
    case RefServer::Tls::Expired:
        return "expired";
    case RefServer::Tls::WrongHost:
        return "wrong-host";
    default:
        return "good";
    }
}

bool RefServer::start(int timeoutMs) {
    if (m_started)
        return true;
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QStringList args;
    // An empty catalogue in the options means the sample catalogue fixed at build time.
    args << QStringLiteral("--catalogue")
         << (m_options.catalogue.isEmpty() ? QStringLiteral(KORVANE_REFSERVER_CATALOGUE)
                                           : m_options.catalogue)
         << QStringLiteral("--port") << QString::number(m_options.port) << QStringLiteral("--pki-dir")
         << m_dir.path() << QStringLiteral("--record") << recordFile() << QStringLiteral("--stdin");
    if (m_options.tls == Tls::PlainHttp)
        args << QStringLiteral("--http");
    else
        args << QStringLiteral("--tls") << QString::fromLatin1(tlsModeName(m_options.tls));
    for (const QString& fault : m_options.faults)
        args << QStringLiteral("--fault") << fault;

    m_process.start(QStringLiteral(KORVANE_REFSERVER_BIN), args);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start korvane-refserver: ") + m_process.errorString();
        return false;
    }
    // The wait for the report gets a fresh timeoutMs of its own, counted after the start wait.
    QDeadlineTimer deadline(timeoutMs);
    QByteArray line;
    // readLine returns false once the deadline passes or the server exits, which ends the loop
    // with the error below.
    while (readLine(&line, int(deadline.remainingTime()))) {
        if (!line.startsWith("listening ")) {
            handleOutputLine(line);
            continue;
        }
        const QList<QByteArray> fields = line.split(' ');
        m_baseUrl = QUrl(QString::fromUtf8(fields.value(1)));
        for (const QByteArray& field : fields) {
            if (field.startsWith("http-port="))
                m_httpPort = quint16(field.mid(10).toUInt());
            else if (field.startsWith("ca="))
                m_caFile = QString::fromUtf8(field.mid(3));
        }
        m_port = quint16(m_baseUrl.port());
        m_started = true;
        // The asynchronous reader is connected only now, so it cannot take lines that start is
        // still reading itself.
        connect(&m_process, &QProcess::readyReadStandardOutput, this, &RefServer::onReadyRead);
        return true;
    }
    m_error = QStringLiteral("korvane-refserver did not report its port");
    // Ends a server that started but never reported, so no stray process outlives the failure.
    stop();
    return false;
}

void RefServer::stop() {
    // Every connection from the process is dropped first, so that no slot runs while the shutdown
    // waits below are in progress.
    disconnect(&m_process, nullptr, this, nullptr);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel(); // the server ends when its input closes
        // Closing standard input asks the server to end; it gets 10 s, then it is killed and
        // waited for another 10 s.
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    // Cleared even when the process could not be waited for, so a later start launches a new one.
    m_started = false;
}

bool RefServer::isRunning() const {
    // A server that has exited still has m_started set, so the process state is checked as well.
    return m_started && m_process.state() == QProcess::Running;
}

// Scheme, host and port of the base URL, with the path removed.
QUrl RefServer::origin() const {
    QUrl url = m_baseUrl;
    url.setPath(QString());
    return url;
}

// Always loopback, with the plain HTTP port from the "http-port=" field of the report.
QUrl RefServer::httpOrigin() const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_httpPort);
    return url;
}

QUrl RefServer::fileUrl(const QString& relativePath) const {
    QUrl url = m_baseUrl;
    url.setPath(QStringLiteral("/files/") + relativePath);
    return url;
}

QUrl RefServer::blobUrl(qint64 size) const {
    QUrl url = m_baseUrl;
    url.setPath(QStringLiteral("/files/blob"));
    url.setQuery(QStringLiteral("size=") + QString::number(size));
    return url;
}

// Plain concatenation, with no separator added: the caller's relative path must fit the base
// path's trailing form.
QString RefServer::apiPath(const QString& relative) const {
    return m_baseUrl.path() + relative;
}

QString RefServer::recordFile() const {
    return m_dir.filePath(QStringLiteral("records.jsonl"));
}

void RefServer::exportEnvironment() const {
    qputenv("KORVANE_SERVER_URL", m_baseUrl.toString().toUtf8());
    qputenv("KORVANE_CA_FILE", m_caFile.toUtf8());
}

// Sends one command line and returns true only when the first reply that follows is exactly "ok".
// An "error..." reply becomes the error text. Post notices that arrive while waiting are still
// handled.
bool RefServer::setFault(const QString& command, int timeoutMs) {
    if (!isRunning()) {
        m_error = QStringLiteral("server not running");
        return false;
    }
    // The asynchronous reader must not swallow the acknowledgement while we wait for it.
    disconnect(&m_process, &QProcess::readyReadStandardOutput, this, &RefServer::onReadyRead);
    // Old replies are dropped, so that only a reply to this command can answer it.
    m_replies.clear();
    m_process.write(command.toUtf8() + '\n');
    QDeadlineTimer deadline(timeoutMs);
    QByteArray line;
    bool ok = false;
    bool answered = false;
    while (!answered && readLine(&line, int(deadline.remainingTime()))) {
        handleOutputLine(line);
        if (!m_replies.isEmpty()) {
            const QByteArray reply = m_replies.takeFirst();
            answered = true;
            ok = reply == "ok";
            if (!ok)
                m_error = QString::fromUtf8(reply);
        }
    }
    if (!answered)
        m_error = QStringLiteral("no answer to: ") + command;
    // The reader is reconnected and run once, so that complete lines already buffered in
    // m_pending, or bytes that arrived meanwhile, are handled without waiting for the next signal.
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &RefServer::onReadyRead);
    onReadyRead();
    return ok;
}

bool RefServer::setCollection(const QByteArray& json) {
    return loadFile("load-collection", json);
}

bool RefServer::setFirmwareOffers(const QByteArray& json) {
    return loadFile("load-firmware", json);
}

// Each load writes a new numbered file, for example catalogue-1.json and then catalogue-2.json, so
// no earlier file is overwritten. It then sends "load-collection <path>" or "load-firmware <path>"
// through setFault, so success means the server answered "ok".
bool RefServer::loadFile(const char* command, const QByteArray& json) {
    QFile file(m_dir.filePath(QStringLiteral("catalogue-%1.json").arg(++m_loads)));
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.flush()) {
        m_error = QStringLiteral("cannot write ") + file.fileName();
        return false;
    }
    file.close();
    return setFault(QString::fromLatin1(command) + QLatin1Char(' ') + file.fileName());
}

// Reads the whole record file again on each call. A missing file gives an empty list, blank lines
// are skipped, and a line that is not a JSON object gives a Post with seq 0 and empty fields.
QList<RefServer::Post> RefServer::posts() const {
    QList<Post> result;
    QFile file(recordFile());
    if (!file.open(QIODevice::ReadOnly))
        return result;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        Post post;
        post.seq = o.value(QStringLiteral("seq")).toInt();
        post.path = o.value(QStringLiteral("path")).toString();
        post.query = o.value(QStringLiteral("query")).toString();
        post.contentType = o.value(QStringLiteral("contentType")).toString();
        post.body = QByteArray::fromBase64(o.value(QStringLiteral("bodyBase64")).toString().toLatin1());
        result.append(post);
    }
    return result;
}

// Polls the record file, and between two polls reads at most one output line, waiting up to 1 s
// for it. If the server exits or the deadline passes, the result comes from one last count.
bool RefServer::waitForPosts(int count, int timeoutMs) {
    // The record line is flushed before the reply goes out, and the "post" notice follows it,
    // so counting notices is enough; the file is the authority if notices were read elsewhere.
    QDeadlineTimer deadline(timeoutMs);
    while (posts().size() < count) {
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return posts().size() >= count;
        // Disconnected for the single read only, so that a notice read here is handled here and
        // not a second time by onReadyRead.
        disconnect(&m_process, &QProcess::readyReadStandardOutput, this, &RefServer::onReadyRead);
        QByteArray line;
        if (readLine(&line, int(qMin<qint64>(deadline.remainingTime(), 1000))))
            handleOutputLine(line);
        connect(&m_process, &QProcess::readyReadStandardOutput, this, &RefServer::onReadyRead);
    }
    return true;
}

QString RefServer::sampleCatalogue() {
    return QStringLiteral(KORVANE_REFSERVER_CATALOGUE);
}

// Byte i of the result is (offset + i) mod 251, so any slice of the blob can be rebuilt on its
// own: offset 500 with length 3 gives 249, 250, 0.
QByteArray RefServer::blobBytes(qint64 offset, qint64 length) {
    QByteArray bytes(int(length), Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i)
        bytes[int(i)] = char((offset + i) % 251);
    return bytes;
}

bool RefServer::readLine(QByteArray* line, int timeoutMs) {
    // A negative timeout counts as zero, and the buffer is still checked once before giving up.
    QDeadlineTimer deadline(qMax(timeoutMs, 0));
    for (;;) {
        m_pending += m_process.readAllStandardOutput();
        const int nl = m_pending.indexOf('\n');
        if (nl >= 0) {
            *line = m_pending.left(nl).trimmed();
            m_pending.remove(0, nl + 1);
            return true;
        }
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return false;
        // Waits at least 1 ms, so a nearly spent deadline still gives one real wait.
        m_process.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1)));
    }
}

// "post " notices are counted and signalled with the text after the prefix. "ok" and lines
// starting with "error" are queued as replies for setFault, and all other lines are dropped.
void RefServer::handleOutputLine(const QByteArray& line) {
    if (line.startsWith("post ")) {
        ++m_postLines;
        emit postRecorded(QString::fromUtf8(line.mid(5)));
    } else if (line == "ok" || line.startsWith("error")) {
        m_replies.append(line);
    }
}

// Handles every complete line now buffered; an unfinished tail waits in m_pending for more bytes.
void RefServer::onReadyRead() {
    m_pending += m_process.readAllStandardOutput();
    int nl;
    while ((nl = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(nl).trimmed();
        m_pending.remove(0, nl + 1);
        handleOutputLine(line);
    }
}

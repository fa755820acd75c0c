#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

// Misbehaviour switched on per URL path, for tests of the program's error handling.
struct FaultSet {
    int status = 0;    // answer this status instead of the real reply
    int redirects = 0; // hops before the real answer
    int redirectCode = 302;
    bool loop = false;        // redirect back and forth forever
    bool toHttp = false;      // redirect from the TLS listener to the plain one
    bool invalidJson = false; // API body cut short
    bool noData = false;      // API body without "data"
    bool dataArray = false;   // "data" wrapped in a one-element array
    long long truncateAt = -1;
    int slowMs = 0;
    size_t slowChunk = 1024;
    bool chunked = false;
    bool stallHeaders = false;     // take the request and answer nothing
    long long stallAfter = -1;     // send the headers and this many body bytes, then nothing more
    bool html = false;             // a 200 answer with an HTML page (a captive portal, a proxy's error)
    int deepJson = 0;              // an API body of arrays nested this deep
    bool endless = false;          // a chunked body that never ends
    long long padTo = -1;          // an API body padded with spaces (still valid JSON) to this size
    long long announceLength = -1; // Content-Length announced whatever the body; cut or closed early
    bool wrongSha256 = false;      // replies naming this file vouch for it with a wrong SHA-256

    bool any() const;
    bool stalls() const { return stallHeaders || stallAfter >= 0; }
};

class FaultTable {
public:
    // Applies one "status PATH CODE"-style command. Returns an empty text or what was wrong.
    // Commands about the catalogue (app-version, app-url) are not handled here.
    std::string apply(const std::vector<std::string>& words);
    FaultSet lookup(const std::string& path) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, FaultSet> m_entries; // key ends in '*' for a prefix
};

std::vector<std::string> splitWords(const std::string& line);

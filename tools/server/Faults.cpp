/*
 * Turns text commands into per-path fault settings and hands them to request handlers. splitWords
 * breaks a command line into words, FaultTable::apply checks one command and merges it into the
 * FaultSet stored under its path, and lookup picks the set for a request path, an exact key first
 * and then the longest '*' prefix. One mutex guards the table, and sets go in and out as copies,
 * so a handler's set does not change while it uses it.
 */
#include "Faults.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

bool FaultSet::any() const {
    // redirectCode and slowChunk are left out because they only shape the redirect and slow faults
    // and do nothing alone.
    return status || redirects || loop || toHttp || invalidJson || noData || dataArray || truncateAt >= 0 ||
           slowMs || chunked || stalls() || html || deepJson || endless || padTo >= 0 ||
           announceLength >= 0 || wrongSha256;
}

std::vector<std::string> splitWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

namespace {

// Accepts only a whole base-10 number within min..max; trailing text such as "12x", out-of-range
// values and overflow reported through errno all fail without touching *out.
bool toNumber(const std::string& text, long long min, long long max, long long* out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno || *end || value < min || value > max)
        return false;
    *out = value;
    return true;
}

} // namespace

std::string FaultTable::apply(const std::vector<std::string>& words) {
    if (words.empty())
        return "empty command";
    const std::string& cmd = words[0];
    std::lock_guard<std::mutex> lock(m_mutex);
    if (cmd == "clear") {
        if (words.size() == 1)
            m_entries.clear();
        else if (words.size() == 2)
            m_entries.erase(words[1]);
        else
            return "usage: clear [PATH]";
        return {};
    }
    if (words.size() < 2 || words[1].empty() || words[1][0] != '/')
        return "missing PATH (it starts with /)";
    // Commands merge into the path's existing set: status /a 500 followed by slow /a 100 leaves
    // both on. Edits go to a copy that is stored only at the end, so a rejected command leaves the
    // entry as it was.
    FaultSet set = m_entries.count(words[1]) ? m_entries[words[1]] : FaultSet{};
    long long n = 0;
    const size_t argc = words.size();
    if (cmd == "status" && argc == 3 && toNumber(words[2], 100, 599, &n)) {
        set.status = int(n);
    } else if (cmd == "invalid-json" && argc == 2) {
        set.invalidJson = true;
    } else if (cmd == "no-data" && argc == 2) {
        set.noData = true;
    } else if (cmd == "data-array" && argc == 2) {
        set.dataArray = true;
    } else if (cmd == "redirect" && (argc == 3 || argc == 4) && toNumber(words[2], 1, 1000, &n)) {
        set.redirects = int(n);
        long long code = 302;
        // With no fourth word the code stays 302; a fourth word outside 300..399 rejects the whole
        // command.
        if (argc == 4 && !(toNumber(words[3], 300, 399, &code)))
            return "redirect CODE must be 3xx";
        set.redirectCode = int(code);
    } else if (cmd == "redirect-loop" && argc == 2) {
        set.loop = true;
    } else if (cmd == "https-to-http" && argc == 2) {
        set.toHttp = true;
    } else if (cmd == "truncate" && argc == 3 && toNumber(words[2], 0, (1LL << 50), &n)) {
        set.truncateAt = n;
    } else if (cmd == "slow" && (argc == 3 || argc == 4) && toNumber(words[2], 1, 600000, &n)) {
        set.slowMs = int(n);
        long long chunk = 1024;
        if (argc == 4 && !toNumber(words[3], 1, 16 << 20, &chunk))
            return "slow CHUNK must be 1..16777216";
        set.slowChunk = size_t(chunk);
    } else if (cmd == "chunked" && argc == 2) {
        set.chunked = true;
    } else if (cmd == "stall" && argc == 2) {
        set.stallHeaders = true;
    } else if (cmd == "stall" && argc == 3 && toNumber(words[2], 0, (1LL << 50), &n)) {
        set.stallAfter = n;
    } else if (cmd == "html" && argc == 2) {
        set.html = true;
    } else if (cmd == "deep-json" && argc == 3 && toNumber(words[2], 1, 10000000, &n)) {
        set.deepJson = int(n);
    } else if (cmd == "endless" && argc == 2) {
        set.endless = true;
    } else if (cmd == "pad" && argc == 3 && toNumber(words[2], 0, 1LL << 32, &n)) {
        set.padTo = n;
    } else if (cmd == "length" && argc == 3 && toNumber(words[2], 0, (1LL << 50), &n)) {
        set.announceLength = n;
    } else if (cmd == "wrong-sha256" && argc == 2) {
        set.wrongSha256 = true;
    } else {
        return "unknown or malformed command: " + cmd;
    }
    m_entries[words[1]] = set;
    return {};
}

FaultSet FaultTable::lookup(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto exact = m_entries.find(path);
    if (exact != m_entries.end())
        return exact->second;
    const FaultSet* best = nullptr;
    size_t bestLength = 0;
    for (const auto& entry : m_entries) {
        const std::string& key = entry.first;
        if (key.empty() || key.back() != '*')
            continue;
        const size_t length = key.size() - 1;
        if (length >= bestLength && path.compare(0, length, key, 0, length) == 0) {
            best = &entry.second;
            bestLength = length;
        }
    }
    return best ? *best : FaultSet{};
}

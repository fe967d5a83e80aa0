#include "OutputForwarding.h"

#include <cstring>

#include "Utf8.h"

namespace {

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// Where to end a piece of at most `limit` bytes of `text` from `start`: not
// before a continuation byte, unless a whole piece of them leaves no choice
// (bytes that are no UTF-8 anyway).
std::size_t pieceEnd(const std::string& text, std::size_t start, std::size_t limit) {
    if (text.size() - start <= limit) {
        return text.size();
    }
    std::size_t end = start + limit;
    const std::size_t longestSequence = 4;
    for (std::size_t back = 0; back + 1 < longestSequence && continuationByte(text[end]) &&
                               end - 1 > start;
         ++back) {
        --end;
    }
    return continuationByte(text[end]) ? start + limit : end;
}

const char replySeparator = ':';
// U+2400 SYMBOL FOR NULL, UTF-8.
const char nulSymbol[] = "\xe2\x90\x80";

} // namespace

namespace OutputForwarding {

std::vector<std::string> split(const std::string& line) {
    std::string text = Utf8::valid(line);
    // The log takes a C string: a NUL would end the message there.
    for (std::size_t at = text.find('\0'); at != std::string::npos;
         at = text.find('\0', at + sizeof nulSymbol - 1)) {
        text.replace(at, 1, nulSymbol);
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    do {
        const std::size_t end = pieceEnd(text, start, maxMessage);
        pieces.push_back(text.substr(start, end - start));
        start = end;
    } while (start < text.size());
    return pieces;
}

std::string dropLine(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " line dropped" : " lines dropped");
}

void Forwarder::feed(Stream stream, const char* data, std::size_t size) {
    std::string& current = pending[stream];
    const char* const end = data + size;
    while (data != end) {
        const char* const lf = static_cast<const char*>(std::memchr(data, '\n', end - data));
        const char* const stop = lf ? lf : end;
        current.append(data, stop);
        data = lf ? lf + 1 : end;
        while (current.size() > maxPending) {
            const std::size_t cut = pieceEnd(current, 0, maxPending);
            line(stream, current.substr(0, cut));
            current.erase(0, cut);
        }
        if (lf) {
            line(stream, current);
            current.clear();
        }
    }
}

void Forwarder::finish() {
    for (int s = standardOutput; s <= standardError; ++s) {
        if (!pending[s].empty()) {
            line(static_cast<Stream>(s), pending[s]);
            pending[s].clear();
        }
    }
    for (int s = standardOutput; s <= standardError; ++s) {
        if (dropped[s] != 0) {
            pushDropCount(static_cast<Stream>(s));
        }
    }
}

Message Forwarder::pop() {
    Message m = std::move(queue.front());
    queue.pop_front();
    queued[m.stream] -= m.text.size() + messageOverhead;
    return m;
}

std::vector<std::string> Forwarder::recentErrors() const {
    return std::vector<std::string>(recent.begin(), recent.end());
}

void Forwarder::line(Stream stream, const std::string& text) {
    if (stream == standardError) {
        recent.push_back(text.substr(0, recentLineBytes));
        if (recent.size() > recentLines) {
            recent.pop_front();
        }
    }
    std::vector<std::string> pieces = split(text);
    std::size_t cost = 0;
    for (const std::string& piece : pieces) {
        cost += piece.size() + messageOverhead;
    }
    const std::size_t share = stream == standardError ? bound / errorShare
                                                      : bound - bound / errorShare;
    if ((dropping[stream] && queued[stream] > share / 2) || queued[stream] + cost > share) {
        ++dropped[stream];
        dropping[stream] = true;
        return;
    }
    dropping[stream] = false;
    if (dropped[stream] != 0) {
        pushDropCount(stream);
    }
    for (std::string& piece : pieces) {
        push(stream, std::move(piece));
    }
}

void Forwarder::push(Stream stream, std::string text) {
    queued[stream] += text.size() + messageOverhead;
    queue.push_back(Message{stream, std::move(text)});
}

// Past the bound: it is one short line, and it must not be lost itself.
void Forwarder::pushDropCount(Stream stream) {
    push(stream, dropLine(dropped[stream]));
    dropped[stream] = 0;
}

std::string encodeReply(const std::vector<std::string>& lines) {
    std::string body;
    for (const std::string& l : lines) {
        body += l;
        body += '\n';
    }
    return std::to_string(body.size()) + replySeparator + body;
}

bool decodeReply(const std::string& bytes, std::vector<std::string>& lines) {
    const std::size_t sep = bytes.find(replySeparator);
    const std::size_t maxDigits = 9;
    if (sep == std::string::npos || sep == 0 || sep > maxDigits ||
        bytes.find_first_not_of("0123456789") != sep) {
        return false;
    }
    const std::size_t size = std::stoul(bytes.substr(0, sep));
    if (bytes.size() - sep - 1 != size || (size != 0 && bytes.back() != '\n')) {
        return false;
    }
    lines.clear();
    for (std::size_t start = sep + 1; start < bytes.size();) {
        const std::size_t lf = bytes.find('\n', start);
        lines.push_back(bytes.substr(start, lf - start));
        start = lf + 1;
    }
    return true;
}

} // namespace OutputForwarding

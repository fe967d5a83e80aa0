#include "SystemLogRecord.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

namespace {

// One value of a record line at `pos`: a quoted string up to its closing
// quote, or a word up to the next blank.
std::string valueAt(const std::string& line, std::string::size_type& pos) {
    const std::string::size_type start = pos;
    if (pos < line.size() && line[pos] == '"') {
        for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
            if (line[pos] == '\\') {
                ++pos;
            }
        }
        ++pos;
    } else {
        pos = line.find(' ', pos);
        if (pos == std::string::npos) {
            pos = line.size();
        }
    }
    return line.substr(start, pos - start);
}

} // namespace

std::vector<LogMessage> readLog(const std::string& path) {
    std::vector<LogMessage> result;
    for (const std::string& line : lines(readFile(path))) {
        LogMessage m;
        std::string::size_type pos = 0;
        while (pos < line.size()) {
            const std::string::size_type eq = line.find('=', pos);
            if (eq == std::string::npos) {
                throw std::runtime_error("malformed system log record: " + line);
            }
            const std::string key = line.substr(pos, eq - pos);
            pos = eq + 1;
            const std::string value = valueAt(line, pos);
            ++pos;
            if (key == "ident") {
                m.ident = decodeRecordedString(value);
            } else if (key == "message") {
                m.message = decodeRecordedString(value).value_or("<null>");
            } else {
                (key == "option" ? m.option : key == "facility" ? m.facility : m.priority) =
                    std::stoi(value);
            }
        }
        result.push_back(m);
    }
    return result;
}

ProcessResult runLogged(const LauncherBundle& bundle, EnvChanges changes,
                        std::vector<LogMessage>& log, const std::string& program,
                        const std::vector<std::string>& args) {
    const std::string record = bundle.dir / "syslog.txt";
    unlink(record.c_str());
    changes["LD_PRELOAD"] = std::string(SYSLOG_RECORDER_PATH);
    changes["SYSLOG_RECORD_FILE"] = record;
#ifdef VANTREL_SANITIZED_BUILD
    // The sanitizer runtime wants to come first, before the stand-in.  On
    // top of the options the run asks for, else of the test's own.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const auto given = changes.find("ASAN_OPTIONS");
    const std::string options = given != changes.end() && given->second
                                    ? *given->second
                                    : std::string(asan ? asan : "");
    changes["ASAN_OPTIONS"] = options + ":verify_asan_link_order=0";
#endif
    const ProcessResult result = bundle.run(args, changes, program);
    log = access(record.c_str(), F_OK) == 0 ? readLog(record) : std::vector<LogMessage>();
    return result;
}

} // namespace testsupport

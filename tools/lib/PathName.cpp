#include "PathName.h"

namespace PathName {

std::string folderOf(const std::string& path) {
    std::string::size_type end = path.size();
    if (end >= 2 && path[end - 1] == '.' && path[end - 2] == '/') {
        end -= 2;
    }
    if (end == 0) {
        return std::string();
    }
    std::string::size_type slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) {
        return std::string();
    }
    while (slash > 0 && path[slash - 1] == '/') {
        --slash;
    }
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string replaced(const std::string& text, const std::string& path, const std::string& shownAs) {
    if (path.empty()) {
        return text;
    }
    std::string out;
    std::string::size_type start = 0;
    for (std::string::size_type at; (at = text.find(path, start)) != std::string::npos;
         start = at + path.size()) {
        out.append(text, start, at - start).append(shownAs);
    }
    return out.append(text, start, std::string::npos);
}

} // namespace PathName

#include "FileUtils.h"

#include "tstrings.h"

namespace FileUtils {

namespace {

const char* const separators = "/\\";

std::string::size_type endWithoutTrailingSlashes(const std::string& path) {
    std::string::size_type end = path.size();
    while (end > 0 && isDirSeparator(path[end - 1])) {
        --end;
    }
    return end;
}

} // namespace

bool isDirSeparator(char c) { return c == '/' || c == '\\'; }

std::string dirname(const std::string& path) {
    // A trailing "/." names the same directory as the path before it.
    std::string::size_type end = path.size();
    if (end >= 2 && path[end - 1] == '.' && isDirSeparator(path[end - 2])) {
        end -= 2;
    }
    if (end == 0) {
        return std::string();
    }
    std::string::size_type pos = path.find_last_of(separators, end - 1);
    if (pos == std::string::npos) {
        return std::string();
    }
    while (pos > 0 && isDirSeparator(path[pos - 1])) {
        --pos;
    }
    if (pos == 0) {
        return std::string();
    }
    return path.substr(0, pos);
}

std::string basename(const std::string& path) {
    const std::string::size_type pos = path.find_last_of(separators);
    if (pos == std::string::npos) {
        return path;
    }
    return path.substr(pos + 1);
}

std::string suffix(const std::string& path) {
    const std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos) {
        return std::string();
    }
    if (path.find_first_of(separators, dot) != std::string::npos) {
        return std::string();
    }
    if (dot == 0) {
        return path;
    }
    if (path[dot - 1] == '.' && (dot == 1 || isDirSeparator(path[dot - 2]))) {
        return std::string();
    }
    return path.substr(dot);
}

std::string combinePath(const std::string& parent, const std::string& child) {
    if (parent.empty()) {
        return child;
    }
    if (child.empty()) {
        return parent;
    }
    const std::string::size_type parentEnd = endWithoutTrailingSlashes(parent);
    const std::string::size_type childStart = isDirSeparator(child[0]) ? 1 : 0;
    std::string result;
    result.reserve(parentEnd + 1 + child.size() - childStart);
    result.append(parent, 0, parentEnd);
    result += '/';
    result.append(child, childStart, std::string::npos);
    return result;
}

std::string removeTrailingSlash(const std::string& path) {
    return path.substr(0, endWithoutTrailingSlashes(path));
}

std::string normalizePath(std::string path) {
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

std::string replaceSuffix(const std::string& path, const std::string& newSuffix) {
    const std::string oldSuffix = suffix(path);
    return path.substr(0, path.size() - oldSuffix.size()) + newSuffix;
}

std::string withoutAppSuffix(const std::string& name) {
    const char appSuffix[] = ".app";
    const std::string::size_type length = sizeof appSuffix - 1;
    if (name.size() >= length && name.compare(name.size() - length, length, appSuffix) == 0) {
        return name.substr(0, name.size() - length);
    }
    return name;
}

std::string tooLargeMessage(const std::string& path) {
    return tstrings::any() << "Failed to read \"" << path << "\" file: larger than "
                           << maxTextFileSize << " bytes";
}

} // namespace FileUtils

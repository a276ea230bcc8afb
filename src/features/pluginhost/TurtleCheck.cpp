#include "features/pluginhost/TurtleCheck.h"

#include "platform/paths/Paths.h"

namespace tavrin::TurtleCheck {

std::optional<QString> problemIn(const QByteArray& text) {
    if (text.size() > kMaxFileBytes)
        return QStringLiteral("it is larger than %1 bytes").arg(kMaxFileBytes);
    const char* p = text.constData();
    const char* const end = p + text.size();
    int depth = 0;
    while (p < end) {
        const char c = *p;
        if (c == '#') { // comment to the end of the line
            while (p < end && *p != '\n' && *p != '\r')
                ++p;
        } else if (c == '<') { // IRI: no nesting, no escapes that matter here
            ++p;
            while (p < end && *p != '>' && *p != '\n')
                ++p;
            ++p;
        } else if (c == '"' || c == '\'') {
            const bool longString = end - p >= 3 && p[1] == c && p[2] == c;
            p += longString ? 3 : 1;
            while (p < end) {
                if (*p == '\\') {
                    p += 2;
                } else if (*p == c && (!longString || (end - p >= 3 && p[1] == c && p[2] == c))) {
                    p += longString ? 3 : 1;
                    break;
                } else if (!longString && (*p == '\n' || *p == '\r')) {
                    break; // malformed; the library will say so
                } else {
                    ++p;
                }
            }
        } else {
            if (c == '[' || c == '(') {
                if (++depth > kMaxDepth)
                    return QStringLiteral("it nests more than %1 levels deep").arg(kMaxDepth);
            } else if ((c == ']' || c == ')') && depth > 0) {
                --depth;
            }
            ++p;
        }
    }
    return std::nullopt;
}

std::optional<QString> problemInFile(const QString& path) {
    const auto read = platform::paths::readFileBounded(path, kMaxFileBytes);
    if (!read.ok())
        return read.message;
    return problemIn(read.bytes);
}

} // namespace tavrin::TurtleCheck

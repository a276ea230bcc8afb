#include "platform/audio/pipewire/GraphDump.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <map>

namespace tavrin::platform::audio::pipewire {

std::optional<QJsonArray> parseGraphDump(const QByteArray& printed) {
    std::map<qint64, QJsonObject> objects;
    bool any = false;
    qsizetype at = 0;
    while (at < printed.size()) {
        const QByteArray rest = printed.mid(at);
        if (rest.trimmed().isEmpty())
            break;
        QJsonParseError error{};
        auto document = QJsonDocument::fromJson(rest, &error);
        qsizetype used = rest.size();
        if (error.error == QJsonParseError::GarbageAtEnd) {
            // One array, then the next: the offset is where this one's text ends.
            used = error.offset;
            document = QJsonDocument::fromJson(rest.left(used), &error);
        }
        if (error.error != QJsonParseError::NoError || !document.isArray())
            break;
        any = true;
        for (const auto& entry : document.array()) {
            const auto object = entry.toObject();
            const auto id = object.value("id").toInteger(-1);
            if (id < 0)
                continue;
            if (object.value("info").isNull()) {
                objects.erase(id);
                continue;
            }
            // A later entry stands for the whole object; should it carry only some of
            // its keys, the rest stay as they were.
            auto& held = objects[id];
            for (auto key = object.begin(); key != object.end(); ++key)
                held.insert(key.key(), key.value());
        }
        at += used;
    }
    if (!any)
        return std::nullopt;
    QJsonArray folded;
    for (const auto& [id, object] : objects)
        folded.append(object);
    return folded;
}

} // namespace tavrin::platform::audio::pipewire

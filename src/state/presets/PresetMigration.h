#pragma once

#include "state/json/JsonValue.h"

#include <QByteArray>

namespace tavrin {

/// Brings the bytes of a preset file written in an older layout to the current one
/// (version 2), on the generic JSON tree, so that members of any type are carried over
/// and the tolerant decoding decides what survives.
///
/// Version: the top-level "schemaVersion" when it is an integer; a file without one is
/// version 2 when it has a "payload" object (a current preset that lost its number),
/// else version 1, as is a non-integer one. Version 1 is rebuilt by
/// migratePresetV1ToV2(); 2 and above pass; 0 and below pass with an error logged.
/// Bytes that are not a JSON object come back unchanged; anything else comes back as
/// compact JSON. Never fails. Pure apart from the log; any thread.
QByteArray migratePresetData(const QByteArray& data);

/// The flat version 1 layout (identity, dates, equalizer settings, output volume and
/// balance at the top level) as a version 2 object. Members not in that layout are
/// dropped; values are copied whatever their type.
json::Json migratePresetV1ToV2(const json::Json& object);

} // namespace tavrin

#pragma once

#include "core/api/api_exception.h"
#include "core/api/json_reader.h"

#include <QString>

#include <nlohmann/json.hpp>

// The record a call answered with; an answer that is not an object, or whose fields have the
// wrong types, fails with `malformed`.
template <typename Record>
Record readRecord(const nlohmann::json& data, const QString& malformed) {
    if (!data.is_object()) {
        throw ApiException(malformed);
    }
    try {
        return Record::fromJson(data);
    } catch (const JsonFormatError&) {
        throw ApiException(malformed);
    }
}

// Conversion of SQL values between types, through the engine's text forms.
//
// Used by CAST at run time (a failed conversion gives NULL) and by INSERT
// and UPDATE values (which report the failure with the message returned
// here). The text forms are those of date_time.h for dates and times,
// "True"/"False" for booleans and "." as the decimal separator for numbers,
// independent of the user's regional settings.
#pragma once

#include <string>

#include "db/types/sql_value.h"

namespace cairn {

// The text form of a value; empty for NULL. Floats are written in the
// shortest form that reads back to the same number; BCD values with their
// scale's decimals.
std::string ValueToText(const TSqlValue& value);

// Converts `in` to `target` (type, subtype, size and scale). NULL converts
// to a NULL of the target type. On failure returns false, sets `out` to a
// NULL of the target type and, when `message` is given, stores the reason
// ("'abc' is not a valid date", ...).
bool ConvertValue(const TSqlValue& in, const TSqlType& target, TSqlValue& out,
                  std::string* message = nullptr);

// Reading numbers from text: optional blanks and sign, "." as separator.
bool IntegerFromText(std::string_view text, std::int64_t& value);
bool FloatFromText(std::string_view text, double& value);
bool BooleanFromText(std::string_view text, bool& value);
std::string FloatToText(double value);

}  // namespace cairn

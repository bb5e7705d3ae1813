/*
 * Reads a variant's stored value as another type, compares variants, and sends log lines to a
 * replaceable handler. Number reads go through ToNumber, which falls back to the caller's value
 * when the stored type has no number in it. The log handler is shared by the whole process and
 * guarded by a mutex.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "uiengine/log.hpp"
#include "uiengine/transform.hpp"
#include "uiengine/types.hpp"

namespace uiengine {

namespace {

// Reads a leading number and ignores what follows: "12px" gives 12, "px" gives the fallback.
template <class T>
T FromString(const std::string& s, T fallback) {
    const char* begin = s.c_str();
    char* end = nullptr;
    if constexpr (std::is_floating_point_v<T>) {
        const double v = std::strtod(begin, &end);
        return end == begin ? fallback : static_cast<T>(v);
    } else {
        const long long v = std::strtoll(begin, &end, 10);
        return end == begin ? fallback : static_cast<T>(v);
    }
}

template <class T>
T ToNumber(const Variant::Storage& value, T fallback) {
    return std::visit(
        [&](const auto& v) -> T {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, int> || std::is_same_v<V, int64_t>) {
                return static_cast<T>(v);
            } else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>) {
                if constexpr (std::is_integral_v<T>) {
                    // Converting NaN or infinity to an integer is undefined, so the fallback
                    // stands in. Finite values lose their fraction.
                    if (!std::isfinite(v)) {
                        return fallback;
                    }
                }
                return static_cast<T>(v);
            } else if constexpr (std::is_same_v<V, std::string>) {
                return FromString<T>(v, fallback);
            } else {
                return fallback;
            }
        },
        value);
}

} // namespace

template <>
int Variant::Get<int>(int fallback) const {
    return ToNumber<int>(value_, fallback);
}
template <>
int64_t Variant::Get<int64_t>(int64_t fallback) const {
    return ToNumber<int64_t>(value_, fallback);
}
template <>
float Variant::Get<float>(float fallback) const {
    return ToNumber<float>(value_, fallback);
}
template <>
double Variant::Get<double>(double fallback) const {
    return ToNumber<double>(value_, fallback);
}
template <>
bool Variant::Get<bool>(bool fallback) const {
    // The two words come first because they hold no number. Other text is read as an integer: "2"
    // is true, "yes" gives the fallback.
    if (const auto* s = std::get_if<std::string>(&value_)) {
        if (*s == "true") {
            return true;
        }
        if (*s == "false") {
            return false;
        }
    }
    return ToNumber<int64_t>(value_, fallback ? 1 : 0) != 0;
}
template <>
std::string Variant::Get<std::string>(std::string fallback) const {
    return std::visit(
        [&](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<V, bool>) {
                // Written as digits so that the text reads back as a number.
                return v ? "1" : "0";
            } else if constexpr (std::is_same_v<V, int> || std::is_same_v<V, int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>) {
                char buffer[32];
                // Six significant digits: 1234567.0 becomes "1.23457e+06".
                std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
                return buffer;
            } else {
                return fallback;
            }
        },
        value_);
}
// No conversion here: a colour held as text gives the fallback.
template <>
Colourb Variant::Get<Colourb>(Colourb fallback) const {
    const auto* c = std::get_if<Colourb>(&value_);
    return c ? *c : fallback;
}
template <>
TransformPtr Variant::Get<TransformPtr>(TransformPtr fallback) const {
    const auto* t = std::get_if<TransformPtr>(&value_);
    return t ? *t : fallback;
}

// The stored types must match, so int 1 and float 1 differ. Transforms are compared by content,
// not by address, and a null one equals only another null.
bool Variant::operator==(const Variant& other) const {
    if (value_.index() != other.value_.index()) {
        return false;
    }
    if (const auto* t = std::get_if<TransformPtr>(&value_)) {
        const auto& o = std::get<TransformPtr>(other.value_);
        if (!*t || !o) {
            return !*t && !o;
        }
        return **t == *o;
    }
    return value_ == other.value_;
}

namespace {
// Guards `log_handler`, both when it is replaced and while it runs.
std::mutex log_mutex;
LogHandler log_handler;
} // namespace

// Hands back the previous handler so the caller can restore it later.
LogHandler SetLogHandler(LogHandler handler) {
    std::lock_guard lock(log_mutex);
    std::swap(handler, log_handler);
    return handler;
}

// The handler runs with the mutex held, so it must not call LogLine or SetLogHandler itself.
void LogLine(std::string_view line) {
    std::lock_guard lock(log_mutex);
    if (log_handler) {
        log_handler(line);
    } else {
        std::cerr << line << '\n';
    }
}

} // namespace uiengine

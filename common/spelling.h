// A catalogue as a table of (value, spelling) pairs: the one place a name is written, read by the parsers,
// the help texts and the output alike.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv7 {

template <class T>
struct Spelling {
    T value;
    std::string_view name;
};

template <class T, std::size_t N>
constexpr std::optional<T> parse_name(const std::array<Spelling<T>, N>& table, std::string_view name)
{
    for (const Spelling<T>& s : table)
        if (s.name == name)
            return s.value;
    return std::nullopt;
}

template <class T, std::size_t N>
constexpr std::string_view name_of(const std::array<Spelling<T>, N>& table, T value)
{
    for (const Spelling<T>& s : table)
        if (s.value == value)
            return s.name;
    return "?";
}

// The accepted spellings of a catalogue, "A, B or C", for error messages.
template <class T, std::size_t N>
std::string spellings(const std::array<Spelling<T>, N>& table)
{
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0)
            out += i + 1 == N ? " or " : ", ";
        out += table[i].name;
    }
    return out;
}

}  // namespace orv7

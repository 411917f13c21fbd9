// A unit of measure for command input values, shown after the number.
// Units carry no conversion: inputs hold their value in their own unit.
#pragma once

#include <string>

namespace Ks::Units {

class ComplexUnit {
public:
    explicit ComplexUnit(std::string symbol) : m_symbol(std::move(symbol)) {}
    const std::string& symbol() const noexcept { return m_symbol; }

private:
    std::string m_symbol;
};

} // namespace Ks::Units

#pragma once

#include <boost/multiprecision/cpp_int.hpp>

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace ambrel::service {

// An exact decimal number with up to 18 places after the point, for the wallet's quantities and
// money. It is a whole count of 10^-18 held in an integer of any size, so sums and differences are
// exact; only a share of a lot's cost is divided, and that rounds half to even to whole cents.
class WalletDecimal {
public:
    static constexpr int kPlaces = 18;

    WalletDecimal() = default;
    static WalletDecimal whole(long long units);

    // "12", "-0.5", "1250.40"; at most 18 places, no exponent, no blanks, no "+". None otherwise.
    static std::optional<WalletDecimal> parse(std::string_view text);
    // `value` printed with `places` decimals (at most 18) and read back: made-up amounts of the
    // demo seed and the benchmarks' ledgers.
    static WalletDecimal printed(double value, int places);

    // The shortest text that reads back as this value, with at least `minPlaces` places: "0.5", "-3",
    // "1250.40" for 2.
    std::string text(int minPlaces = 0) const;

    // This value rounded half to even to `places` decimals.
    WalletDecimal rounded(int places) const;
    // a * b / c rounded half to even to `places` decimals; c must not be zero.
    static WalletDecimal share(const WalletDecimal &a, const WalletDecimal &b, const WalletDecimal &c,
                               int places);

    bool isZero() const { return units_ == 0; }
    int sign() const { return units_.sign(); }
    WalletDecimal abs() const;

    WalletDecimal operator-() const;
    WalletDecimal &operator+=(const WalletDecimal &other);
    WalletDecimal &operator-=(const WalletDecimal &other);
    friend WalletDecimal operator+(WalletDecimal a, const WalletDecimal &b) { return a += b; }
    friend WalletDecimal operator-(WalletDecimal a, const WalletDecimal &b) { return a -= b; }
    friend bool operator==(const WalletDecimal &a, const WalletDecimal &b) { return a.units_ == b.units_; }
    friend std::strong_ordering operator<=>(const WalletDecimal &a, const WalletDecimal &b);

private:
    using Units = boost::multiprecision::cpp_int;
    static const Units &scale(int places);
    // n / d rounded half to even (d > 0).
    static Units divideHalfEven(const Units &n, const Units &d);

    Units units_ = 0;
};

} // namespace ambrel::service

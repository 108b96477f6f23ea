#include "wallet/wallet_decimal.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace ambrel::service {

const WalletDecimal::Units &WalletDecimal::scale(int places)
{
    // Every power a value needs (up to twice the places, for a product's scale), made once.
    static const std::array<Units, 2 *kPlaces + 1> powers = [] {
        std::array<Units, 2 * kPlaces + 1> made;
        made[0] = 1;
        for (std::size_t i = 1; i < made.size(); ++i)
            made[i] = made[i - 1] * 10;
        return made;
    }();
    return powers[static_cast<std::size_t>(places)];
}

WalletDecimal::Units WalletDecimal::divideHalfEven(const Units &n, const Units &d)
{
    Units quotient;
    Units remainder;
    divide_qr(n, d, quotient, remainder);
    if (remainder == 0) return quotient;
    const bool negative = n.sign() < 0;
    if (negative) remainder = -remainder;
    const Units twice = remainder * 2;
    const bool up = twice > d || (twice == d && bit_test(quotient, 0));
    if (up) quotient += negative ? -1 : 1;
    return quotient;
}

WalletDecimal WalletDecimal::printed(double value, int places)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return *parse(text);
}

WalletDecimal WalletDecimal::whole(long long units)
{
    WalletDecimal value;
    value.units_ = Units(units) * scale(kPlaces);
    return value;
}

std::optional<WalletDecimal> WalletDecimal::parse(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    const std::string_view integral = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (integral.empty() || !digits(integral) || !digits(fraction)) return std::nullopt;
    if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
    if (fraction.size() > static_cast<std::size_t>(kPlaces) || integral.size() > 40) return std::nullopt;
    WalletDecimal value;
    if (integral.size() <= 20) {
        // Up to 20 digits before the point and 18 after fit 128 bits: read them without a text copy.
        unsigned __int128 units = 0;
        for (const char c : integral)
            units = units * 10 + static_cast<unsigned>(c - '0');
        for (const char c : fraction)
            units = units * 10 + static_cast<unsigned>(c - '0');
        for (std::size_t i = fraction.size(); i < static_cast<std::size_t>(kPlaces); ++i)
            units *= 10;
        value.units_ = units;
    } else {
        std::string all(integral);
        all.append(fraction);
        all.append(static_cast<std::size_t>(kPlaces) - fraction.size(), '0');
        // cpp_int reads a leading 0 as an octal prefix, so the digits go in without one.
        all.erase(0, std::min(all.find_first_not_of('0'), all.size() - 1));
        value.units_ = Units(all);
    }
    if (negative) value.units_ = -value.units_;
    return value;
}

std::string WalletDecimal::text(int minPlaces) const
{
    const Units magnitude = units_.sign() < 0 ? Units(-units_) : units_;
    // The digits, at least one before the point: from 128 bits directly, which every amount of a
    // wallet fits; through the big number's own text otherwise.
    char small[48];
    std::string_view digits;
    std::string large;
    if (magnitude.is_zero() || msb(magnitude) < 128) {
        // One 128-bit division splits the places from the whole part; the digits then come from
        // 64-bit divisions, which cost a multiplication each.
        const auto units = static_cast<unsigned __int128>(magnitude);
        constexpr std::uint64_t kPlacesScale = 1'000'000'000'000'000'000ULL;
        auto wholePart = static_cast<unsigned __int128>(units / kPlacesScale);
        auto places = static_cast<std::uint64_t>(units % kPlacesScale);
        char *end = small + sizeof small;
        char *at = end;
        for (int i = 0; i < kPlaces; ++i, places /= 10)
            *--at = static_cast<char>('0' + places % 10);
        // The whole part of a value below 2^128 has at most 21 digits: 19 in 64 bits, then the rest.
        auto low = static_cast<std::uint64_t>(wholePart % 10'000'000'000'000'000'000ULL);
        auto high = static_cast<std::uint64_t>(wholePart / 10'000'000'000'000'000'000ULL);
        do {
            *--at = static_cast<char>('0' + low % 10);
            low /= 10;
        } while (low != 0 && at > small);
        if (high != 0) {
            while (end - at < kPlaces + 19)
                *--at = '0';
            do {
                *--at = static_cast<char>('0' + high % 10);
                high /= 10;
            } while (high != 0);
        }
        while (end - at <= kPlaces)
            *--at = '0';
        digits = std::string_view(at, static_cast<std::size_t>(end - at));
    } else {
        large = magnitude.str();
        digits = large;
    }
    std::string_view integral = digits.substr(0, digits.size() - kPlaces);
    std::string_view fraction = digits.substr(digits.size() - kPlaces);
    while (fraction.size() > static_cast<std::size_t>(std::max(minPlaces, 0)) && fraction.back() == '0')
        fraction.remove_suffix(1);
    std::string result;
    result.reserve(integral.size() + fraction.size() + 2);
    if (units_.sign() < 0) result += '-';
    result += integral;
    if (!fraction.empty()) {
        result += '.';
        result += fraction;
    }
    return result;
}

WalletDecimal WalletDecimal::rounded(int places) const
{
    const bool negative = units_.sign() < 0;
    const Units magnitude = negative ? Units(-units_) : units_;
    if (magnitude.is_zero() || msb(magnitude) < 126) {
        // Every amount of a wallet: in 128 bits, with the same half-to-even rule on the magnitude
        // (a tie goes to the even quotient whichever the sign).
        unsigned __int128 step = 1;
        for (int i = places; i < kPlaces; ++i)
            step *= 10;
        const auto units = static_cast<unsigned __int128>(magnitude);
        unsigned __int128 quotient = units / step;
        const unsigned __int128 twice = units % step * 2;
        if (twice > step || (twice == step && (quotient & 1) != 0)) ++quotient;
        WalletDecimal value;
        value.units_ = quotient * step;
        if (negative) value.units_ = -value.units_;
        return value;
    }
    const Units &step = scale(kPlaces - places);
    WalletDecimal value;
    value.units_ = divideHalfEven(units_, step) * step;
    return value;
}

WalletDecimal WalletDecimal::share(const WalletDecimal &a, const WalletDecimal &b, const WalletDecimal &c,
                                   int places)
{
    // a*b/c in units of 10^-places: (a.u * b.u) / (c.u * 10^(18 - places)), all exact until the one
    // rounding.
    Units numerator = a.units_ * b.units_;
    Units denominator = c.units_ * scale(kPlaces - places);
    if (denominator.sign() < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    WalletDecimal value;
    value.units_ = divideHalfEven(numerator, denominator) * scale(kPlaces - places);
    return value;
}

WalletDecimal WalletDecimal::abs() const
{
    WalletDecimal value = *this;
    if (value.units_.sign() < 0) value.units_ = -value.units_;
    return value;
}

WalletDecimal WalletDecimal::operator-() const
{
    WalletDecimal value = *this;
    value.units_ = -value.units_;
    return value;
}

WalletDecimal &WalletDecimal::operator+=(const WalletDecimal &other)
{
    units_ += other.units_;
    return *this;
}

WalletDecimal &WalletDecimal::operator-=(const WalletDecimal &other)
{
    units_ -= other.units_;
    return *this;
}

std::strong_ordering operator<=>(const WalletDecimal &a, const WalletDecimal &b)
{
    if (a.units_ < b.units_) return std::strong_ordering::less;
    if (a.units_ > b.units_) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

} // namespace ambrel::service

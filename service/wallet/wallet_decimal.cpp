#include "wallet/wallet_decimal.h"

#include <algorithm>

namespace ambrel::service {

WalletDecimal::Units WalletDecimal::scale(int places)
{
    Units result = 1;
    for (int i = 0; i < places; ++i)
        result *= 10;
    return result;
}

WalletDecimal::Units WalletDecimal::divideHalfEven(const Units &n, const Units &d)
{
    Units quotient = n / d;
    Units remainder = n % d;
    if (remainder == 0) return quotient;
    const bool negative = n.sign() < 0;
    if (negative) remainder = -remainder;
    const Units twice = remainder * 2;
    const bool up = twice > d || (twice == d && (quotient % 2) != 0);
    if (up) quotient += negative ? -1 : 1;
    return quotient;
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
    std::string all(integral);
    all.append(fraction);
    all.append(static_cast<std::size_t>(kPlaces) - fraction.size(), '0');
    // cpp_int reads a leading 0 as an octal prefix, so the digits go in without one.
    all.erase(0, std::min(all.find_first_not_of('0'), all.size() - 1));
    WalletDecimal value;
    value.units_ = Units(all);
    if (negative) value.units_ = -value.units_;
    return value;
}

std::string WalletDecimal::text(int minPlaces) const
{
    const Units magnitude = units_.sign() < 0 ? Units(-units_) : units_;
    std::string digits = magnitude.str();
    if (digits.size() <= static_cast<std::size_t>(kPlaces))
        digits.insert(0, static_cast<std::size_t>(kPlaces) + 1 - digits.size(), '0');
    std::string integral = digits.substr(0, digits.size() - kPlaces);
    std::string fraction = digits.substr(digits.size() - kPlaces);
    while (fraction.size() > static_cast<std::size_t>(std::max(minPlaces, 0)) && fraction.back() == '0')
        fraction.pop_back();
    std::string result = units_.sign() < 0 ? "-" : "";
    result += integral;
    if (!fraction.empty()) result += "." + fraction;
    return result;
}

WalletDecimal WalletDecimal::rounded(int places) const
{
    const Units step = scale(kPlaces - places);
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

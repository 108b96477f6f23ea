#pragma once

#include <boost/json/value.hpp>

#include <QString>

#include <exception>
#include <optional>

namespace ambrel {

// The app's one error type: its message is the text the user reads.
class ApiFailure : public std::exception {
public:
    explicit ApiFailure(QString message, std::optional<int> status = std::nullopt,
                        std::optional<boost::json::value> detail = std::nullopt);

    const char *what() const noexcept override { return utf8_.c_str(); }

    QString message;
    std::optional<int> status;
    std::optional<boost::json::value> detail;

private:
    std::string utf8_;
};

// Shown when nothing more specific is known.
inline const QString kGenericFailure = QStringLiteral("The request could not be completed. Please try again.");

} // namespace ambrel

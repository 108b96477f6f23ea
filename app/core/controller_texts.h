#pragma once

#include <QString>

// Texts the controller's operations share: they must read the same wherever a
// sign-in ends or is missing.
namespace ambrel::controller_texts {

inline const QString kPleaseSignIn = QStringLiteral("Please sign in again.");
inline const QString kSessionEnded = QStringLiteral("Your session has ended.");
inline const QString kSignInEnded =
    QStringLiteral("Your sign-in has ended. Sign in again to resume your journal and saved MT5 connections.");

} // namespace ambrel::controller_texts

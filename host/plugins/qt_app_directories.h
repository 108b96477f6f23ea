/*
 * Declares the application data folder lookup, backed by Qt's standard paths.
 */
#pragma once

#include "platform/app_directories.h"

class QtAppDirectories : public ambrel::AppDirectories {
public:
    QCoro::Task<std::optional<QString>> applicationSupport() override;
};

#pragma once

#include "ui/glass.h"

#include <QString>

namespace ambrel {

// The data and owner-access policy that every new account accepts, in the
// standard panel. The app sends only the acknowledgement flag, never the version.
class PolicyPanel : public Glass {
    Q_OBJECT
public:
    static inline const QString kVersion = QStringLiteral("owner-access-v1");

    explicit PolicyPanel(QWidget *parent = nullptr);

    static QString heading();
    // The paragraphs as one block, separated by empty lines.
    static QString text();
};

// The policy panel in a vertically scrolling view, as the policy pages show it.
QWidget *policyPage(QWidget *parent = nullptr);

} // namespace ambrel

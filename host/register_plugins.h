#pragma once

class QWidget;

namespace ambrel {
class PluginRegistry;
}

// Registers the eight platform plugins in their fixed order. `window` is the
// app's main window, which the dialogs and the window manager act on.
void RegisterGeneratedPlugins(ambrel::PluginRegistry &registry, QWidget &window);

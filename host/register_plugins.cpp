/*
 * Creates the desktop implementation of each platform service and moves it into the registry,
 * which then owns it. The two plugins that take the window hold it by QPointer, so a registry that
 * outlives the window is not left with a dangling pointer.
 */
#include "register_plugins.h"

#include "platform/plugin_registry.h"
#include "plugins/keychain_storage.h"
#include "plugins/qt_app_directories.h"
#include "plugins/qt_audio_player.h"
#include "plugins/qt_audio_recorder.h"
#include "plugins/qt_file_dialogs.h"
#include "plugins/qt_screen_info.h"
#include "plugins/qt_url_launcher.h"
#include "plugins/qt_window_manager.h"

void RegisterGeneratedPlugins(ambrel::PluginRegistry &registry, QWidget &window)
{
    registry.add(std::make_unique<QtAudioPlayer>());
    registry.add(std::make_unique<QtFileDialogs>(window));
    registry.add(std::make_unique<KeychainStorage>());
    registry.add(std::make_unique<QtAppDirectories>());
    registry.add(std::make_unique<QtAudioRecorder>());
    registry.add(std::make_unique<QtScreenInfo>());
    registry.add(std::make_unique<QtUrlLauncher>());
    registry.add(std::make_unique<QtWindowManager>(window));
}

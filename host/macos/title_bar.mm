#import <AppKit/AppKit.h>

#include <QWidget>

// The content runs up under a transparent title bar, as the window's look expects.
void makeTitleBarTransparent(QWidget &window)
{
    NSView *view = reinterpret_cast<NSView *>(window.winId());
    NSWindow *native = view.window;
    if (!native) return;
    native.titlebarAppearsTransparent = YES;
    native.styleMask |= NSWindowStyleMaskFullSizeContentView;
}

#pragma once

#import <AppKit/AppKit.h>

// Installed on Qt's application object: closing the last window ends the app,
// and restorable window state uses secure coding.
@interface AppDelegate : NSObject <NSApplicationDelegate>
@end

void installAppDelegate();

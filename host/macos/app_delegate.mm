#import "app_delegate.h"

@implementation AppDelegate

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication *)sender
{
    (void)sender;
    return YES;
}

- (BOOL)applicationSupportsSecureRestorableState:(NSApplication *)app
{
    (void)app;
    return YES;
}

@end

void installAppDelegate()
{
    static AppDelegate *delegate = [[AppDelegate alloc] init];
    if (!NSApp.delegate) NSApp.delegate = delegate;
}

#!/usr/bin/env perl
# Fails when a file above core/ (pages, shell, ui) speaks the journal service's wire protocol itself
# rather than through the typed request modules of app/core/*_requests.h:
# - a string literal that starts with a service path ("/connections", "/trades/...");
# - a call of a raw request (`controller.request(HttpMethod::Get, ...)`, `api().request("GET", ...)`);
# - an include of core/session_request.h, the request modules' own way into the session.
# With --homes=NAMES (file base names, "|" between them), the check holds core/ itself: a file there
# holds no service path and includes no core/session_request.h unless it is a request module
# (*_requests.cpp, *_requests.h) or one of NAMES; raw calls are core's own business (the controller's
# request() is the one way out).
# Arguments: [--homes=NAMES] then files, or folders searched for .cpp and .h files.
use strict;
use warnings;
use File::Basename;
use File::Find;

my $homes;
if (@ARGV && $ARGV[0] =~ /^--homes=(.+)$/) {
    $homes = qr{^(?:$1)\.(?:cpp|h)$};
    shift @ARGV;
}

my @files;
for my $path (@ARGV) {
    if (-d $path) {
        find(sub { push @files, $File::Find::name if /\.(?:cpp|h)$/ }, $path);
    } else {
        push @files, $path;
    }
}

# The first segments of the service's routes (service/routes/), mt4 and mt5 for the terminal bridges.
my $roots = join('|', qw(accounts admin auth connections events health imports mt4 mt5 news notifications
                         performance portfolio reconciliations trade-snapshots trades workspace));
my $service_path = qr{"/(?:$roots)(?:["/?])};
# A request( with arguments: the controller's or the client's (QueuedOnce::request() takes none).
my $raw_call = qr{(?:\.|->)\s*request\s*\(\s*(?:[^\s)]|$)};

my $failures = 0;
for my $file (sort @files) {
    next if defined $homes && (basename($file) =~ /_requests\.(?:cpp|h)$/ || basename($file) =~ $homes);
    open(my $in, '<', $file) or die "$file: $!";
    my $line = 0;
    while (my $text = <$in>) {
        ++$line;
        (my $code = $text) =~ s{^\s*//.*$}{};
        my $why;
        if ($code =~ m{#\s*include\s+"core/session_request\.h"}) {
            $why = 'includes core/session_request.h: call a typed request module of core/ instead';
        } elsif (!defined $homes && $code =~ $raw_call) {
            $why = 'sends a raw request: call a typed request module of core/ instead';
        } elsif ($code =~ $service_path) {
            $why = 'holds a service path: it belongs in a typed request module of core/';
        }
        next unless $why;
        print STDERR "$file:$line: $why\n";
        ++$failures;
    }
    close($in);
}
exit($failures ? 1 : 0);

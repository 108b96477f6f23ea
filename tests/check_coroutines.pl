#!/usr/bin/env perl
# Fails when a source file has co_await inside the condition of an if, switch, while, do-while or
# for statement (GCC 12.2 builds such a coroutine with a broken frame, see core/tasks.h), or
# co_returns a data member by name (GCC 12.2 moves the member out, leaving it empty; return a copy).
# Arguments: files, or folders searched for .cpp and .h files.
use strict;
use warnings;
use File::Find;

my @files;
for my $path (@ARGV) {
    if (-d $path) {
        find(sub { push @files, $File::Find::name if /\.(?:cpp|h)$/ }, $path);
    } else {
        push @files, $path;
    }
}

my $failed = 0;
for my $file (sort @files) {
    open(my $in, '<', $file) or die "$file: $!";
    local $/;
    my $text = <$in>;
    close $in;
    # Comments and string literals may mention co_await freely.
    (my $code = $text) =~ s{//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"}{my $m = $&; $m =~ s/[^\n]/ /g; $m}gse;
    while ($code =~ /\b(if|switch|while|for)\s*(\((?:[^()]++|(?2))*\))/g) {
        my ($keyword, $condition, $start) = ($1, $2, $-[0]);
        next unless $condition =~ /\bco_await\b/;
        my $line = (substr($code, 0, $start) =~ tr/\n//) + 1;
        (my $shown = $condition) =~ s/\s+/ /g;
        print STDERR "$file:$line: co_await in the condition of $keyword $shown\n";
        $failed = 1;
    }
    while ($code =~ /\bco_return\s+((?:this->)?[A-Za-z_]\w*_)\s*;/g) {
        my $line = (substr($code, 0, $-[0]) =~ tr/\n//) + 1;
        print STDERR "$file:$line: co_return of the member $1 moves it out; return a copy\n";
        $failed = 1;
    }
}
exit $failed;

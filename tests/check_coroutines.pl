#!/usr/bin/env perl
# Fails when a source file breaks one of the coroutine rules of core/tasks.h:
# - a lambda written inside a co_await expression (`co_await run([this] { ... })`): the awaited call
#   holds a temporary whose lifetime some compilers get wrong (GCC 12.2 destroys it twice); name
#   the callable first;
# - co_await inside the condition of an if, switch, while, do-while or for statement (GCC 12.2 builds
#   such a coroutine with a broken frame);
# - co_return of a data member by name (GCC 12.2 moves the member out, leaving it empty).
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

# The text of the expression that a co_await at `$at` awaits: up to the `;` or the `,` that ends it,
# or the bracket that closes around it, with everything in nested brackets (lambda bodies too).
sub awaited_expression {
    my ($code, $at) = @_;
    my $depth = 0;
    my $end = $at;
    for (; $end < length($code); ++$end) {
        my $c = substr($code, $end, 1);
        if ($c eq '(' || $c eq '[' || $c eq '{') {
            ++$depth;
        } elsif ($c eq ')' || $c eq ']' || $c eq '}') {
            last if $depth == 0;
            --$depth;
        } elsif (($c eq ';' || $c eq ',') && $depth == 0) {
            last;
        }
    }
    return substr($code, $at, $end - $at);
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
    while ($code =~ /\bco_await\b/g) {
        my $start = $-[0];
        my $expression = awaited_expression($code, pos($code));
        next unless $expression =~ /(?:^|[(,={]|&&|\|\|)\s*\[[^\[\]]*\]\s*(?:\(|\{|->|mutable\b)/;
        my $line = (substr($code, 0, $start) =~ tr/\n//) + 1;
        (my $shown = $expression) =~ s/\s+/ /g;
        $shown = substr($shown, 0, 60) . '...' if length($shown) > 60;
        print STDERR "$file:$line: lambda inside a co_await expression (co_await$shown); name the callable first\n";
        $failed = 1;
    }
    while ($code =~ /\bco_return\s+((?:this->)?[A-Za-z_]\w*_)\s*;/g) {
        my $line = (substr($code, 0, $-[0]) =~ tr/\n//) + 1;
        print STDERR "$file:$line: co_return of the member $1 moves it out; return a copy\n";
        $failed = 1;
    }
}
exit $failed;

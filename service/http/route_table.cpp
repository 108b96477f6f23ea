/*
 * Matches a request's method and path to a route through one tree of path segments per method,
 * instead of trying each pattern in turn. add() parses a small subset of regular expression syntax
 * into nodes and throws on anything outside it; find() splits the path the same way and walks
 * every branch that fits. Nodes hold indexes into routes_, and the lowest matching index wins, so
 * the order of the add() calls decides between overlapping patterns.
 */
#include "http/route_table.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace ambrel::service {

namespace {

enum class SegmentKind { Word, AnyOrEmpty, Digits, OneOf };

// One captured segment of a pattern. Kinds may overlap: "12" fits Word, AnyOrEmpty and Digits
// alike, so several params of one node can match the same text.
struct ParamSegment {
    SegmentKind kind = SegmentKind::Word;
    std::vector<std::string> words; // OneOf

    bool matches(std::string_view text) const
    {
        switch (kind) {
        case SegmentKind::Word:
            return !text.empty();
        case SegmentKind::AnyOrEmpty:
            return true;
        case SegmentKind::Digits:
            // ASCII digits only, with no limit on length or value: "007" and a number too large
            // for any integer type both match.
            return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
        case SegmentKind::OneOf:
            return std::ranges::find(words, text) != words.end();
        }
        return false;
    }

    // Lets add() share a node between equal params. The words compare in order, so (a|b) and (b|a)
    // get separate nodes, which find() both visits.
    bool operator==(const ParamSegment &) const = default;
};

// The dot in (.+) stops at line breaks, as in a regular expression, and needs at least one
// character.
bool restMatches(std::string_view text)
{
    return !text.empty() && text.find_first_of("\r\n") == std::string_view::npos;
}

[[noreturn]] void refuse(std::string_view pattern)
{
    throw std::invalid_argument("unsupported route pattern: " + std::string(pattern));
}

bool plainWord(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// A literal segment holds no character a regular expression would read otherwise.
bool plainLiteral(std::string_view text)
{
    return text.find_first_of("\\^$.|?*+()[]{}") == std::string_view::npos;
}

// Empty segments are kept: "a//b/" gives "a", "", "b", "", and an empty path gives one empty
// segment. A trailing slash therefore makes a different path.
std::vector<std::string_view> segmentsOf(std::string_view path)
{
    std::vector<std::string_view> segments;
    for (;;) {
        const std::size_t slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return segments;
        path.remove_prefix(slash + 1);
    }
}

// A pattern's segments: its slashes outside a group.
std::vector<std::string_view> patternSegmentsOf(std::string_view pattern)
{
    std::vector<std::string_view> segments;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // The slash inside [^/] must not split the pattern: "x/([^/]+)/y" is at depth 2 there and
        // yields three segments. A stray closing bracket leaves the depth at 0.
        if (c == '(' || c == '[') ++depth;
        if ((c == ')' || c == ']') && depth > 0) --depth;
        if (c == '/' && depth == 0) {
            segments.push_back(pattern.substr(start, i - start));
            start = i + 1;
        }
    }
    segments.push_back(pattern.substr(start));
    return segments;
}

} // namespace

// A node stands for the segments read so far and owns its children. One node can carry an end, a
// rest and children at once.
struct RouteTable::Node {
    std::unordered_map<std::string, std::unique_ptr<Node>> literals;
    std::vector<std::pair<ParamSegment, std::unique_ptr<Node>>> params;
    std::optional<std::size_t> end;  // the route whose pattern ends here
    std::optional<std::size_t> rest; // the route whose (.+) takes the rest of the path from here
};

// Defaulted here, where Node is complete, because destroying a unique_ptr to it needs the full
// type.
RouteTable::RouteTable() = default;
RouteTable::~RouteTable() = default;
RouteTable::RouteTable(RouteTable &&) noexcept = default;
RouteTable &RouteTable::operator=(RouteTable &&) noexcept = default;

void RouteTable::add(Route route)
{
    // This view and the segments cut from it point into route.pattern, so the route may be moved
    // into routes_ only after their last use.
    const std::string_view pattern = route.pattern;
    if (pattern.empty() || pattern.front() != '/') refuse(pattern);
    // The place the route will take once pushed. A pattern refused midway adds no route; nodes
    // already made for it have no end or rest and match nothing.
    const std::size_t index = routes_.size();
    std::unique_ptr<Node> &root = methods_[route.method];
    if (!root) root = std::make_unique<Node>();
    Node *node = root.get();
    const std::vector<std::string_view> segments = patternSegmentsOf(pattern.substr(1));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string_view segment = segments[i];
        // A segment such as "(a)-(b)" also passes this test, but its inner text "a)-(b" is no
        // plain word and is refused below.
        const bool group = segment.size() >= 2 && segment.front() == '(' && segment.back() == ')';
        if (!group) {
            if (!plainLiteral(segment)) refuse(pattern);
            std::unique_ptr<Node> &next = node->literals[std::string(segment)];
            if (!next) next = std::make_unique<Node>();
            node = next.get();
            continue;
        }
        const std::string_view inner = segment.substr(1, segment.size() - 2);
        if (inner == ".+") {
            // It swallows the remaining slashes as well, so nothing could follow it.
            if (i + 1 != segments.size()) refuse(pattern);
            if (!node->rest) node->rest = index;
            routes_.push_back(std::move(route));
            return;
        }
        ParamSegment param;
        if (inner == "[^/]+") {
            param.kind = SegmentKind::Word;
        } else if (inner == "[^/]*") {
            param.kind = SegmentKind::AnyOrEmpty;
        } else if (inner == "[0-9]+") {
            param.kind = SegmentKind::Digits;
        } else {
            param.kind = SegmentKind::OneOf;
            // "buy|sell" gives two words. An empty alternative, as in "buy|" or "()", fails
            // plainWord and refuses the whole pattern.
            for (std::string_view words = inner;;) {
                const std::size_t bar = words.find('|');
                const std::string_view word = words.substr(0, bar);
                if (!plainWord(word)) refuse(pattern);
                param.words.emplace_back(word);
                if (bar == std::string_view::npos) break;
                words.remove_prefix(bar + 1);
            }
        }
        const auto same =
            std::ranges::find_if(node->params, [&](const auto &entry) { return entry.first == param; });
        if (same != node->params.end()) {
            node = same->second.get();
        } else {
            node = node->params.emplace_back(std::move(param), std::make_unique<Node>()).second.get();
        }
    }
    // A second route with the same pattern is stored but never found, since the first keeps the
    // node.
    if (!node->end) node->end = index;
    routes_.push_back(std::move(route));
}

namespace {

// The state of one lookup. taken grows and shrinks with the walk, while bestParams is a copy made
// at the best match so far; both hold views into path.
struct Search {
    std::string_view path;
    std::vector<std::string_view> segments;
    std::vector<std::size_t> offsets; // where each segment starts in path
    std::vector<std::string_view> taken;
    std::optional<std::size_t> best;
    std::vector<std::string_view> bestParams;

    void offer(std::size_t index)
    {
        if (best && *best <= index) return;
        best = index;
        bestParams = taken;
    }

    void walk(const RouteTable::Node &node, std::size_t at);
};

} // namespace

// Every route that matches is seen and the first added is kept, as a scan in order would find it.
void Search::walk(const RouteTable::Node &node, std::size_t at)
{
    if (at == segments.size()) {
        if (node.end) offer(*node.end);
        return;
    }
    // Skipped when a route added earlier has already matched, as offer() would turn it down.
    if (node.rest && !(best && *best <= *node.rest)) {
        const std::string_view rest = path.substr(offsets[at]);
        if (restMatches(rest)) {
            taken.push_back(rest);
            offer(*node.rest);
            taken.pop_back();
        }
    }
    const std::string_view segment = segments[at];
    // A literal hit does not end the search. With "/a/([^/]+)" added before "/a/b", the path
    // "/a/b" offers index 1 here and then 0 from the params, and 0 wins.
    if (const auto literal = node.literals.find(std::string(segment)); literal != node.literals.end())
        walk(*literal->second, at + 1);
    for (const auto &[param, next] : node.params) {
        if (!param.matches(segment)) continue;
        // Pushed and popped around the descent, so a branch that fails leaves no capture behind
        // for the next.
        taken.push_back(segment);
        walk(*next, at + 1);
        taken.pop_back();
    }
}

std::optional<RouteTable::Match> RouteTable::find(std::string_view method, std::string_view path) const
{
    const auto root = methods_.find(method);
    if (root == methods_.end() || path.empty() || path.front() != '/') return std::nullopt;
    Search search;
    search.path = path;
    search.segments = segmentsOf(path.substr(1));
    // Starts at 1 for the leading slash, and each step adds one for the slash after the segment:
    // "/ab/c" gives offsets 1 and 4.
    std::size_t offset = 1;
    for (const std::string_view segment : search.segments) {
        search.offsets.push_back(offset);
        offset += segment.size() + 1;
    }
    search.walk(*root->second, 0);
    if (!search.best) return std::nullopt;
    Match match;
    match.route = &routes_[*search.best];
    for (const std::string_view param : search.bestParams)
        match.params.emplace_back(param);
    return match;
}

} // namespace ambrel::service

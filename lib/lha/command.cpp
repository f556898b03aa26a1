// The command interpreter: tokens -> switch table -> Command -> operation.
//
//   a  ARCHIVE FILE...          add files and folders (created when missing)
//   x  ARCHIVE [DEST\] [PAT...] extract with member folders
//   e  ARCHIVE [DEST\] [PAT...] extract every file straight into DEST
//   l  ARCHIVE [PAT...]         list into the report
//   t  ARCHIVE [PAT...]         test every CRC
#include "lha/command.h"

#include <cctype>

#include "common/cmdline.h"
#include "lha/add.h"
#include "lha/extract.h"
#include "lha/method.h"

namespace lha {

namespace {

using common::Result;

// Changes one byte at a time, so "-Y1" becomes "-y1". The cast to unsigned char matters because
// std::tolower is undefined for a negative char, which a byte of a UTF-8 name can be.
std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Applies one switch to the command; false when the command has no such switch.
bool apply_switch(const std::string& text, Command& c)
{
    std::string s = lower(text);
    if (s == "-q") {
        c.quiet = true;
        return true;
    }
    switch (c.kind) {
    case CommandKind::extract:
    case CommandKind::extract_flat:
        if (s == "-d1" && c.kind == CommandKind::extract) return true;   // folders: always made by x
        if (s == "-y1") {
            c.overwrite = true;
            return true;
        }
        if (s == "-k" && c.kind == CommandKind::extract) {
            c.keep_top_folder = true;
            return true;
        }
        return false;
    case CommandKind::add:
        if (s.size() == 3 && s[0] == '-' && s[1] == 'm' && method_for_switch(s[2] - '0')) {
            c.method = s[2] - '0';
            return true;
        }
        if (s == "-mx") {
            c.max_compression = true;
            return true;
        }
        if (s == "-h0" || s == "-h1" || s == "-h2") {
            c.header_level = s[2] - '0';
            return true;
        }
        return false;
    case CommandKind::list:
    case CommandKind::test:
        return false;
    }
    return false;
}

} // namespace

// The verb is settled first because it decides which switches are valid and what a trailing
// separator means. On failure error is overwritten, not appended to, and out may be partly filled,
// so use out only after ok.
Result parse_command(std::string_view utf8_line, Command& out, std::string& error)
{
    out = Command{};
    std::vector<common::Token> tokens = common::split_command_line(utf8_line);
    if (tokens.empty()) {
        error = "empty command line";
        return Result::bad_command;
    }
    std::string verb = lower(tokens[0].text);
    // The size test also keeps verb[0] below from reading an empty verb.
    if (tokens[0].is_switch() || verb.size() != 1) {
        error = "unknown command: " + tokens[0].text;
        return Result::bad_command;
    }
    switch (verb[0]) {
    case 'a': out.kind = CommandKind::add; break;
    case 'x': out.kind = CommandKind::extract; break;
    case 'e': out.kind = CommandKind::extract_flat; break;
    case 'l': out.kind = CommandKind::list; break;
    case 't': out.kind = CommandKind::test; break;
    default:
        error = "unknown command: " + tokens[0].text;
        return Result::bad_command;
    }
    bool extracting = out.kind == CommandKind::extract || out.kind == CommandKind::extract_flat;
    bool have_archive = false;
    for (size_t i = 1; i < tokens.size(); ++i) {
        const common::Token& t = tokens[i];
        // Switches may stand anywhere after the verb, even behind names. A repeated one simply
        // sets its field again, so with "-m5 -m7" the method ends as 7.
        if (t.is_switch()) {
            if (!apply_switch(t.text, out)) {
                error = "unknown switch: " + t.text;
                return Result::bad_command;
            }
            continue;
        }
        if (t.text.empty()) continue;   // "" stands for nothing
        if (!have_archive) {
            out.archive = t.text;
            // The archive has already been taken, so only later words can be the destination: "x
            // a.lzh out/ *.txt" gives destination "out/" and the name "*.txt". For a, l and t a
            // word ending in a separator is an ordinary name.
            have_archive = true;
        } else if (extracting && common::ends_with_separator(t.text)) {
            // Empty can stand for "not given yet" because empty words were skipped above.
            if (!out.destination.empty()) {
                error = "more than one destination folder";
                return Result::bad_command;
            }
            out.destination = t.text;
        } else {
            out.names.push_back(t.text);
        }
    }
    if (!have_archive) {
        error = "no archive named";
        return Result::bad_command;
    }
    // The other commands accept an empty list of names and pass it on as it is.
    if (out.kind == CommandKind::add && out.names.empty()) {
        error = "no file to add";
        return Result::bad_command;
    }
    return Result::ok;
}

// Appends to report, so text already there is kept. A parse error is added even when -q was given,
// since c.quiet is consulted only in run().
Result run_command(std::string_view utf8_line, std::string& report, common::JobEvents* events)
{
    Command c;
    std::string error;
    Result r = parse_command(utf8_line, c, error);
    if (r != Result::ok) {
        report += error + "\n";
        return r;
    }
    return run(c, report, events);
}

Result run(const Command& c, std::string& report, common::JobEvents* events)
{
    std::string text;
    Result r = Result::internal;
    switch (c.kind) {
    case CommandKind::add: {
        AddOptions o;
        o.archive = c.archive;
        o.files = c.names;
        o.method = c.method;
        o.header_level = c.header_level;
        o.max_compression = c.max_compression;
        o.events = events;
        r = add_to_archive(o, text);
        break;
    }
    case CommandKind::extract:
    case CommandKind::extract_flat: {
        ExtractOptions o;
        o.archive = c.archive;
        o.destination = c.destination;
        o.patterns = c.names;
        o.keep_paths = c.kind == CommandKind::extract;
        o.overwrite = c.overwrite;
        o.drop_doubled_folder = !c.keep_top_folder;
        o.events = events;
        r = extract_archive(o, text);
        break;
    }
    case CommandKind::list:
        r = list_archive(c.archive, c.names, text);
        break;
    case CommandKind::test:
        r = test_archive(c.archive, c.names, text, events);
        break;
    }
    if (!c.quiet || r != Result::ok) report += text;
    return r;
}

} // namespace lha

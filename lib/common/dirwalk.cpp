// The walk over a folder tree and the order of names, on every system.
#include "common/dirwalk.h"

#include <algorithm>

#include "common/text_internal.h"

namespace common {

namespace {

// Where a code point's UTF-16 form sorts among all others: code points
// below the surrogates by themselves; U+10000 and above (a surrogate pair,
// whose high unit orders them as the code point does) next; then
// U+E000-U+FFFF, which come after the surrogates.
uint32_t utf16_rank(char32_t cp)
{
    if (cp < 0xD800) return cp;
    if (cp >= 0x10000) return 0xD800 + (cp - 0x10000);
    return 0x110000 + cp;
}

} // namespace

bool utf16_ordinal_less(const std::string& a, const std::string& b)
{
    auto pa = reinterpret_cast<const unsigned char*>(a.data());
    auto pb = reinterpret_cast<const unsigned char*>(b.data());
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t ca, cb;
        bool va, vb;
        i += decode_utf8(pa + i, a.size() - i, ca, va);
        j += decode_utf8(pb + j, b.size() - j, cb, vb);
        if (ca != cb) return utf16_rank(ca) < utf16_rank(cb);
    }
    if (i < a.size() || j < b.size()) return j < b.size();
    // Names that are not UTF-8 can meet here with the same replacement
    // characters; their bytes keep the order fixed.
    return a < b;
}

FolderWalk::FolderWalk(std::string root) : root_(std::move(root))
{
    // A trailing separator goes, except where it is the root of a drive or
    // of the file system ("C:\" and "/" name other folders without it).
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    while (root_.size() > 1 && sep(root_.back()) && !(root_.size() == 3 && root_[1] == ':')) root_.pop_back();
}

std::string FolderWalk::below(const std::string& path) const
{
    if (!root_.empty() && (root_.back() == '/' || root_.back() == '\\')) return root_ + path;
    return root_ + "/" + path;
}

bool FolderWalk::enter(const std::string& path, const std::optional<FileId>& id)
{
    Frame f;
    f.path = path;
    std::string folder = path.empty() ? root_ : below(path);
    bool ok = list_folder(folder, f.entries);
    stack_.push_back(std::move(f));
    ids_.push_back(id);
    return ok;
}

bool FolderWalk::next(Step& step)
{
    if (!started_) {
        started_ = true;
        if (!enter("", file_id(root_))) {
            step = Step{};
            step.full = root_;
            step.unreadable = true;
            return true;
        }
    }
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        if (top.next == top.entries.size()) {
            stack_.pop_back();
            ids_.pop_back();
            continue;
        }
        FolderEntry& e = top.entries[top.next++];
        step.path = top.path.empty() ? e.name : top.path + "/" + e.name;
        step.full = below(step.path);
        step.unreadable = false;
        if (e.kind == EntryKind::folder && e.id &&
            std::find(ids_.begin(), ids_.end(), e.id) != ids_.end())
            e.kind = EntryKind::loop;
        step.entry = std::move(e);
        if (step.entry.kind == EntryKind::folder) {
            // The frame reference dies with the push: nothing of it is used after.
            if (!enter(step.path, step.entry.id)) {
                stack_.pop_back();
                ids_.pop_back();
                step.unreadable = true;
            }
        }
        return true;
    }
    return false;
}

} // namespace common

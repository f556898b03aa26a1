#include "common/extraction.h"

#include "common/cmdline.h"
#include "common/safepath.h"

namespace common {

namespace {

// Progress goes to the events in pieces of at least this size (and at the
// end of each member), whatever size of spans the decoders hand out.
constexpr uint64_t kProgressStep = 64 * 1024;

// The stream Windows marks downloaded files with.
const std::string kZoneStream = "Zone.Identifier";

// "dir/name.ext" -> "dir/name (n).ext"; the extension is what follows the
// last dot of the last component (none for ".profile" or "name.").
std::string numbered(const std::string& path, unsigned n)
{
    size_t slash = path.find_last_of("/\\");
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A dot in a folder name or at the start of the last component is no extension: "a.b/name" has
    // its dot at 1 and the component starts at 4, so the number goes to the end, "a.b/name (2)".
    if (dot == std::string::npos || dot <= start || dot + 1 == path.size()) dot = path.size();
    return path.substr(0, dot) + " (" + std::to_string(n) + ")" + path.substr(dot);
}

} // namespace

// Cancel is looked at before the data is used, so a cancelled span is neither written nor counted.
// A failed write leaves cancelled_ false, which is how finish tells the two apart. Without an
// output the bytes are only counted. Two spans of 40000 bytes give one report of 80000, as the
// first stays below the step of 65536.
bool MemberSink::write(const uint8_t* data, size_t n)
{
    if (events_.cancel_requested()) {
        cancelled_ = true;
        return false;
    }
    if (out_ && !out_->write(data, n)) return false;
    unreported_ += n;
    if (unreported_ >= kProgressStep) flush_progress();
    return true;
}

void MemberSink::flush_progress()
{
    if (unreported_) events_.bytes_done(unreported_);
    unreported_ = 0;
}

Extraction::Extraction(ExtractionSettings settings, JobEvents& events)
    : settings_(std::move(settings)), events_(events)
{
    if (settings_.destination.empty()) settings_.destination.push_back('.');
}

DoubledFolder::DoubledFolder(std::string_view destination)
{
    while (!destination.empty() && (destination.back() == '/' || destination.back() == '\\'))
        destination.remove_suffix(1);
    size_t slash = destination.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? destination : destination.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || last.back() == ':') possible_ = false;
    last_ = last;
}

void DoubledFolder::add(std::string_view member_name, bool is_directory)
{
    if (!possible_) return;
    SafeName safe = make_safe_name(member_name);
    if (safe.nothing) return;   // the destination itself ("./")
    if (!safe.ok || (safe.parts.size() == 1 && !is_directory)) {
        possible_ = false;
        return;
    }
    if (!any_) {
        top_ = safe.parts[0];
        any_ = true;
        possible_ = same_name_ignoring_case(top_, last_);
    } else if (!same_name_ignoring_case(safe.parts[0], top_)) {
        possible_ = false;
    }
}

std::string DoubledFolder::folder(bool names_complete) const
{
    return names_complete && possible_ && any_ ? top_ : std::string();
}

bool Extraction::prepare(MemberOutcome& outcome)
{
    outcome = MemberOutcome{};
    FileInfo info = stat_path(settings_.destination);
    if (info.exists && !info.is_directory && !info.is_symlink) {
        // A file named like the folder the job should make: the archive
        // itself when its name has no extension. The job goes to the first
        // numbered name beside it that nothing holds.
        std::string named = settings_.destination;
        for (unsigned n = 2;; ++n) {
            settings_.destination = numbered(named, n);
            info = stat_path(settings_.destination);
            if (!info.exists) break;
        }
        outcome.note = "a file has the destination's name (" + named + "); extracted into " +
                       settings_.destination;
    }
    if (info.exists && !info.is_directory) {
        outcome = fail(Result::write_error, Reason::in_the_way,
                       "destination is not a folder: " + settings_.destination);
        return false;
    }
    // The destination is the user's choice and may lie behind links.
    if (!info.exists && !make_directories(settings_.destination, false)) {
        outcome = fail(Result::write_error, Reason::access_denied, "cannot create " + settings_.destination);
        return false;
    }
    if (!top_folder_dropped_.empty() && settings_.keep_paths) {
        if (!outcome.note.empty()) outcome.note += "\n";
        outcome.note += "every member lies in the folder " + top_folder_dropped_ +
                        ", named like the destination: its contents were extracted straight into " +
                        settings_.destination + " (-k keeps the folder)";
    }
    if (settings_.archive.empty()) return true;
    archive_index_ = file_index(settings_.archive);
    // A downloaded archive's zone goes to what comes out of it, only where
    // both volumes keep streams. The stream is asked first: most archives
    // have none, and then no volume is asked (Wine answers that through its
    // mount manager). A volume without streams may still show a plain file
    // of that name, which is no zone.
    StreamStore& streams = settings_.streams ? *settings_.streams : system_streams();
    std::optional<std::string> zone = streams.read(settings_.archive, kZoneStream);
    if (zone && streams.supported(settings_.destination) && streams.supported(settings_.archive))
        zone_ = std::move(zone);
    return true;
}

MemberOutcome Extraction::fail(Result r, Reason reason, std::string detail)
{
    MemberOutcome o;
    o.result = r;
    o.reason = reason;
    o.detail = std::move(detail);
    return o;
}

Result Extraction::make_folders(const std::vector<std::string>& parts, size_t count, std::string& why)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> sub;
    for (size_t i = 0; i < count; ++i) {
        sub.push_back(parts[i]);
        std::string p = join_path(settings_.destination, sub);
        if (folders_made_.count(p)) continue;
        // Its parent is in folders_made_ (or is the destination), so this
        // creates one folder, or says what is there.
        switch (make_folder(p)) {
        case FolderMade::created:
        case FolderMade::existed: break;
        case FolderMade::link: why = "a link is in the way: " + parts[i]; return Result::unsafe_path;
        case FolderMade::not_folder: why = "a file is in the way of folder " + parts[i]; return Result::write_error;
        case FolderMade::failed: why = "cannot create folder " + parts[i]; return Result::write_error;
        }
        folders_made_.insert(p);
    }
    return Result::ok;
}

MemberPlace::~MemberPlace()
{
    out_.reset();
    if (job_) job_->release(*this);
}

// Creates the member's file under target, never over anything. When the
// name is taken, the file there (its index, in found) is compared with
// those this job wrote (ours) and those its other members are still
// writing: should one of those hold it, the create is tried again once that
// member has finished. A file that cannot be opened to be identified
// (Windows refuses to open one marked for deletion) waits for every member
// writing at the time. The job's files all lie on the destination's volume,
// so their indices tell them apart.
bool Extraction::open_new(MemberPlace& place, const std::string& target, bool& taken, bool& ours,
                          std::optional<uint64_t>& found)
{
    ours = false;
    for (bool waited = false;; waited = true) {
        place.out_ = OutputFile::create_new(target, &taken);
        if (place.out_) {
            std::lock_guard<std::mutex> hold(lock_);
            place.job_ = this;
            place.ticket_ = next_ticket_++;
            holders_.emplace(place.ticket_, place.out_->index());
            return true;
        }
        if (!taken && !stat_path(target).exists) return false;   // refused for another reason
        taken = true;
        found = file_index(target);
        if (found) identify_written();
        std::unique_lock<std::mutex> hold(lock_);
        if (found && written_.count(*found)) {
            ours = true;
            return false;
        }
        uint64_t last = 0;
        for (const auto& [ticket, held] : holders_)
            if (!found || !held || *held == *found) last = ticket;
        if (last == 0 || waited) return false;
        holders_changed_.wait(hold, [&] { return holders_.empty() || holders_.begin()->first > last; });
    }
}

void Extraction::release(MemberPlace& place)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        holders_.erase(place.ticket_);
    }
    place.job_ = nullptr;
    holders_changed_.notify_all();
}

// A file whose index the system did not give is remembered by name and
// identified only when some name of this job is found taken.
void Extraction::remember_written(const OutputFile& file)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (const std::optional<uint64_t>& index = file.index()) written_.insert(*index);
    else unidentified_.push_back(file.target());
}

void Extraction::identify_written()
{
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> hold(lock_);
        names.swap(unidentified_);
    }
    std::vector<uint64_t> ids;
    for (const std::string& n : names)
        if (std::optional<uint64_t> id = file_index(n)) ids.push_back(*id);
    std::lock_guard<std::mutex> hold(lock_);
    written_.insert(ids.begin(), ids.end());
}

// The first "base (n).ext" from 2 up that nothing holds and no other member
// of this job has taken (the temporary appears under its name only at commit).
std::string Extraction::free_name(const std::string& target)
{
    // One lock covers both the test and the reservation, so two threads cannot get the same name.
    // Names stay reserved for the rest of the job, even if their member fails later. With "a
    // (2).txt" present, "a.txt" becomes "a (3).txt".
    std::lock_guard<std::mutex> hold(lock_);
    for (unsigned n = 2;; ++n) {
        std::string name = numbered(target, n);
        if (reserved_.count(name) || stat_path(name).exists) continue;
        reserved_.insert(name);
        return name;
    }
}

std::optional<ReplaceAnswer> Extraction::ask(const ReplaceQuestion& q)
{
    // A separate lock, so other threads can go on making folders while a question is open. Those
    // waiting here look at answer_for_rest_ once they get in, and are not asked again if it was
    // set meanwhile. A missing answer is not remembered.
    std::lock_guard<std::mutex> one_at_a_time(ask_lock_);
    if (answer_for_rest_) return answer_for_rest_;
    std::optional<ReplaceAnswer> a = events_.ask_replace(q);
    if (a && a->for_rest) answer_for_rest_ = a;
    return a;
}

std::unique_ptr<MemberPlace> Extraction::begin(const MemberFacts& m, const SameContent& same)
{
    auto place = std::make_unique<MemberPlace>();
    place->facts_ = m;
    events_.member_started(m.name, m.size);
    auto done = [&](MemberOutcome o) {
        place->outcome_ = std::move(o);
        if (m.size) events_.bytes_done(m.size);
        events_.member_finished(m.name, place->outcome_.result, place->outcome_.reason,
                                place->outcome_.detail);
        return std::move(place);
    };
    if (events_.cancel_requested())
        return done(fail(Result::cancelled, Reason::cancelled, "cancelled"));

    SafeName safe = make_safe_name(m.name);
    if (!safe.ok) return done(fail(Result::unsafe_path, Reason::unsafe_name, "unsafe name (" + safe.why + ")"));
    std::string note;
    if (safe.was_absolute) note = "absolute name placed inside the destination";
    std::vector<std::string> parts = safe.parts;
    if (!top_folder_dropped_.empty() && settings_.keep_paths &&
        same_name_ignoring_case(parts[0], top_folder_dropped_)) {
        parts.erase(parts.begin());
        // The top folder's own entry: that folder is the destination.
        if (parts.empty()) return done(MemberOutcome{});
    }

    if (m.is_symlink) {
        if (!link_stays_inside(parts, m.link_target))
            return done(fail(Result::unsafe_path, Reason::unsafe_name,
                             "link leads outside the destination: " + m.link_target));
        MemberOutcome o;
        o.note = "link not created: -> " + m.link_target;
        return done(o);
    }
    if (!settings_.keep_paths) {
        if (m.is_directory) return done(MemberOutcome{});
        parts = {parts.back()};
    }
    if (safe.mapped) {
        std::string held;
        for (const auto& p : parts) held += (held.empty() ? "" : "/") + p;
        note += std::string(note.empty() ? "" : "; ") + "a name Windows cannot hold; written as " + held;
    }
    std::string why;
    Result fr = make_folders(parts, m.is_directory ? parts.size() : parts.size() - 1, why);
    if (fr != Result::ok)
        return done(fail(fr, fr == Result::unsafe_path ? Reason::unsafe_name : Reason::in_the_way, why));
    std::string target = join_path(settings_.destination, parts);
    if (m.is_directory) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            folder_times_.emplace_back(target, m.times);
        }
        MemberOutcome o;
        o.note = note;
        return done(o);
    }

    // A member that surely does not fit is refused before any of it is
    // written (an identical file there is still left as it is); the
    // smaller ones after it may still fit.
    std::vector<std::string> folder(parts.begin(), parts.end() - 1);
    const bool no_room = lacks_space(join_path(settings_.destination, folder), m.size);
    auto refuse_for_room = [&] {
        return done(fail(Result::disk_full, Reason::disk_full,
                         "not enough disk space for " + std::to_string(m.size) + " bytes"));
    };

    // The name is tried first, by a create that never replaces: most
    // members land on free names, and then this is the only call on it.
    bool taken = false, ours = false;
    std::optional<uint64_t> found;
    if (!no_room) {
        open_new(*place, target, taken, ours, found);
    } else if ((taken = stat_path(target).exists) && (found = file_index(target))) {
        identify_written();
        std::lock_guard<std::mutex> hold(lock_);
        ours = written_.count(*found) != 0;
    }
    const std::string wanted = target;
    const char* numbered = nullptr;   // why the member goes under a free name
    if (!place->out_ && taken) {
        FileInfo info = stat_path(target);
        if (info.is_symlink || info.is_directory)
            return done(fail(Result::write_error, Reason::in_the_way,
                             std::string(info.is_symlink ? "a link" : "a folder") + " is in the way; kept"));
        // The archive is looked at as a whole only when the index matches.
        if ((!found || !archive_index_ || *found == *archive_index_) && same_file(target, settings_.archive))
            return done(fail(Result::write_error, Reason::in_the_way, "would replace the archive being read; kept"));
        if (ours) {
            // Two members of this job land on one file: the first one stays.
            numbered = "another member of this job has its name";
        } else {
            std::unique_ptr<InputFile> old =
                info.size == m.size && same ? InputFile::open(target) : nullptr;
            if (old && same(*old)) {
                // Nothing to write; the member is still decoded, so that damage
                // in the archive is reported all the same.
                place->check_only_ = true;
                place->sink_.reset(new MemberSink(events_, nullptr));
                place->outcome_.note = note + (note.empty() ? "" : "; ") + "identical to the existing file, left as it is";
                place->target_ = target;
                return place;
            }
            old.reset();
            ReplaceQuestion q;
            q.member = m.name;
            q.target = target;
            q.member_size = m.size;
            q.member_time = m.times.modified;
            q.existing_size = info.size;
            if (auto t = get_file_times(target)) q.existing_time = t->modified;
            std::optional<ReplaceAnswer> a = ask(q);
            ReplaceChoice choice = a ? a->choice : settings_.overwrite ? ReplaceChoice::replace : ReplaceChoice::skip;
            if (events_.cancel_requested())
                return done(fail(Result::cancelled, Reason::cancelled, "cancelled"));
            if (choice == ReplaceChoice::skip) {
                if (!a)
                    return done(fail(Result::write_error, Reason::exists,
                                     "file exists and was kept (replace it with -y1 or -o)"));
                MemberOutcome o;
                o.note = "skipped; the existing file was kept";
                return done(o);
            }
            if (no_room) return refuse_for_room();
            if (choice == ReplaceChoice::keep_both) {
                numbered = "the existing file was kept";
            } else {
                place->replaces_ = true;
                place->was_read_only_ = is_read_only(target);
                place->out_ = OutputFile::create(target);
            }
        }
        if (no_room) return refuse_for_room();
        // A free name is one nothing held a moment ago; should something
        // take it meanwhile, the next one is tried.
        for (int attempt = 0; numbered && attempt < 100 && !place->out_; ++attempt) {
            target = free_name(wanted);
            bool again = false, mine = false;
            std::optional<uint64_t> there;
            open_new(*place, target, again, mine, there);
        }
        if (numbered && place->out_)
            note += std::string(note.empty() ? "" : "; ") + numbered + "; written as " + target;
    }
    if (no_room) return refuse_for_room();
    if (!place->out_) return done(fail(Result::write_error, Reason::access_denied, "cannot create file"));
    place->target_ = target;
    place->outcome_.note = note;
    place->sink_.reset(new MemberSink(events_, place->out_.get()));
    return place;
}

MemberOutcome Extraction::finish(MemberPlace& place, Result decoded, Reason reason, const std::string& why)
{
    const MemberFacts& m = place.facts_;
    MemberOutcome o = place.outcome_;
    auto done = [&](MemberOutcome out) {
        place.sink_->flush_progress();
        events_.member_finished(m.name, out.result, out.reason, out.detail);
        return out;
    };
    if (decoded != Result::ok || place.sink_->cancelled()) {
        bool full = place.out_ && place.out_->disk_full();
        place.out_.reset();   // the file goes; an existing file stays as it was
        if (place.job_) release(place);
        if (place.sink_->cancelled()) return done(fail(Result::cancelled, Reason::cancelled, "cancelled"));
        if (full) return done(fail(Result::disk_full, Reason::disk_full, "disk full"));
        return done(fail(decoded, reason, why));
    }
    if (place.check_only_) return done(o);

    if (place.was_read_only_) set_read_only(place.target_, false);
    place.out_->set_at_commit(m.times, m.read_only);
    if (zone_) (settings_.streams ? *settings_.streams : system_streams()).attach(*place.out_, kZoneStream, *zone_);
    if (!place.out_->commit()) {
        bool full = place.out_->disk_full();
        place.out_.reset();
        if (place.job_) release(place);
        if (place.was_read_only_) set_read_only(place.target_, true);
        if (full) return done(fail(Result::disk_full, Reason::disk_full, "disk full"));
        return done(fail(Result::write_error, Reason::access_denied, "cannot write file"));
    }
    remember_written(*place.out_);
    place.out_.reset();
    if (place.job_) release(place);
    return done(o);
}

void Extraction::finish_job()
{
    std::lock_guard<std::mutex> hold(lock_);
    // Runs backwards, so a folder recorded after its parent gets its times first. If one folder
    // was recorded twice, the times recorded first are the ones that remain.
    for (auto it = folder_times_.rbegin(); it != folder_times_.rend(); ++it)
        set_file_times(it->first, it->second);
}

// The sink gets no output, so it only counts and watches for cancel. The start is reported here
// and the end in finish, so each test needs one call of finish.
MemberTest::MemberTest(JobEvents& events, const std::string& name, uint64_t size)
    : events_(events), name_(name), sink_(events, nullptr)
{
    events_.member_started(name_, size);
}

MemberOutcome MemberTest::finish(Result decoded, Reason reason, const std::string& why)
{
    MemberOutcome o;
    // Checked first because a cancelled write also makes decoding fail, and that failure would
    // otherwise be reported as the cause.
    if (sink_.cancelled()) {
        o.result = Result::cancelled;
        o.reason = Reason::cancelled;
        o.detail = "cancelled";
    } else if (decoded != Result::ok) {
        o.result = decoded;
        o.reason = reason;
        o.detail = why;
    }
    sink_.flush_progress();
    events_.member_finished(name_, o.result, o.reason, o.detail);
    return o;
}

bool member_selected(const std::string& name, const std::vector<std::string>& patterns)
{
    if (patterns.empty()) return true;
    std::string_view whole = name;
    while (!whole.empty() && whole.back() == '/') whole.remove_suffix(1);
    std::string_view last = whole;
    size_t slash = last.rfind('/');
    if (slash != std::string_view::npos) last = last.substr(slash + 1);
    for (const auto& p : patterns)
        if (matches_pattern(whole, p) || matches_pattern(last, p)) return true;
    return false;
}

} // namespace common

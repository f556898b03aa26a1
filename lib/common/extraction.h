// Where the members of an archive land, and the rules on the way there. Both
// extractors hand each member to one Extraction, which owns every decision
// about the file system; they only decode.
//
//  - Names go through make_safe_name: nothing leaves the destination, and a
//    name Windows cannot hold is written under the name it maps to, noted in
//    the report with the new name.
//  - An archive wrapped in a folder named like the destination is extracted
//    without that folder (DoubledFolder, below), when the caller says so.
//  - Folders are made below the destination one component at a time, and a
//    component that is a link is refused, so a member cannot be steered out
//    through a link an earlier member or anybody else left there.
//  - Something in the way of a file is kept and the member fails: a folder,
//    a link (never followed, never replaced), the archive being read.
//  - A file that existed before the job: when it holds exactly the member
//    (same size, and the content checked against the member's CRC), it is
//    left as it is. Otherwise the job's events are asked (replace, keep both,
//    skip); when nobody can be asked, the switches decide: replaced with
//    overwrite (-y1, -o), else kept and the member fails.
//  - A file this job has already written is never replaced by a later
//    member: the later one gets a free name "base (n).ext", and the report
//    says so. Which files the job wrote is told by the file system: each
//    file is created with a create that never replaces (create_new), so a
//    name the file system folds into one already there (case, on Windows,
//    but not in a case-sensitive folder) fails that create, and the file
//    there is compared with those the job wrote by its index on the
//    destination's volume, which every file of the job shares.
//  - A file is opened once: the create is tried before anything is asked
//    about the name, and only a name that is taken is looked at (the
//    existing-file rule). It is committed only after the member decoded to
//    its stored CRC, with its times and read-only attribute set through the
//    same handle. A replaced file is written to a temporary that takes its
//    place at commit (the read-only attribute of the old one lifted first).
//    Folders are created once per job (the create tried first there too);
//    their times are set last, in finish_job().
//  - When the archive carries a Zone.Identifier stream (it came from the
//    internet) and both its volume and the destination's have named
//    streams, every file extracted gets the same stream, as Windows' own
//    ZIP folders do, so the system's protections still apply to them.
//
// One Extraction serves one job; ZIP's worker threads share it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/events.h"
#include "common/fileio.h"
#include "common/result.h"

namespace common {

struct ExtractionSettings {
    std::string destination;   // UTF-8 folder; made when missing
    std::string archive;       // the archive being read: never replaced
    bool keep_paths = true;    // false: files straight into destination, folders dropped
    bool overwrite = false;    // replace a differing file when nobody can be asked
    StreamStore* streams = nullptr;   // named streams; null: the system's
};

// The doubled folder. An archive whose members all lie in one top folder
// named like the destination's last component (report.zip holding report/...,
// extracted into report\) would give report\report\...; extracted without
// that folder it gives report\... . Names are compared as Windows compares
// them, ignoring case (same_name_ignoring_case), after make_safe_name.
//
// The rule applies only when every member is that folder itself or lies
// inside it: a member at the top, a member of another top folder, a name
// make_safe_name refuses, or no member at all, and it does not. The decision
// needs every name of the archive (whatever the patterns select) before
// the first member is written, so the caller hands in all of them and says
// whether they are surely all: an LHA header walk that met damage, or a ZIP
// rebuilt from its local headers, may lack some, and the rule does not
// apply then.
class DoubledFolder {
public:
    // destination: as the job was given it (a free name chosen for it later
    // changes nothing). A destination without a last component of its own
    // (".", "..", a root, a drive) never matches.
    explicit DoubledFolder(std::string_view destination);
    void add(std::string_view member_name, bool is_directory);
    // The folder to drop (Extraction::drop_top_folder), or empty.
    std::string folder(bool names_complete) const;

private:
    std::string last_;     // the destination's last component
    std::string top_;      // the first member's top folder (safe form)
    bool possible_ = true;
    bool any_ = false;
};

// What an extractor knows of a member before decoding it.
struct MemberFacts {
    std::string name;          // as stored: UTF-8, '/' separators
    bool is_directory = false;
    bool is_symlink = false;
    std::string link_target;   // links only; never created
    uint64_t size = 0;         // original size
    FileTimes times;
    bool read_only = false;
};

// How one member ended.
struct MemberOutcome {
    Result result = Result::ok;
    Reason reason = Reason::none;
    std::string detail;        // English, for the report: why it failed
    std::string note;          // English, for the report: what happened to a good member
};

// Tells whether an existing file of the member's size holds exactly the
// member: the extractor reads it through its own CRC.
using SameContent = std::function<bool(InputFile& existing)>;

// Bytes decoded for one member pass through a Sink: it counts them toward
// the job's progress, checks for cancel, and writes them (when extracting).
class MemberSink {
public:
    // False when the write failed or the job was cancelled; cancelled()
    // tells which.
    bool write(const uint8_t* data, size_t n);
    bool cancelled() const { return cancelled_; }
    // Hands on what is not yet reported; called when the member ends.
    void flush_progress();

private:
    friend class Extraction;
    friend class MemberTest;
    MemberSink(JobEvents& events, OutputFile* out) : events_(events), out_(out) {}
    JobEvents& events_;
    OutputFile* out_;
    uint64_t unreported_ = 0;
    bool cancelled_ = false;
};

class Extraction;

// One member on its way to the file system.
class MemberPlace {
public:
    ~MemberPlace();
    // True when the member has data to decode into sink(); false when begin()
    // already finished it (a folder, a link, a failure, an identical file).
    bool writing() const { return sink_ != nullptr; }
    MemberSink& sink() { return *sink_; }
    // True when the content is only checked, not written (identical file).
    bool checking_only() const { return check_only_; }

private:
    friend class Extraction;
    MemberFacts facts_;
    std::string target_;
    std::unique_ptr<OutputFile> out_;
    std::unique_ptr<MemberSink> sink_;
    bool check_only_ = false;
    bool replaces_ = false;        // an existing file gives way at commit
    bool was_read_only_ = false;
    MemberOutcome outcome_;        // begin()'s outcome when not writing
    Extraction* job_ = nullptr;    // set while the place holds an open file
    uint64_t ticket_ = 0;
};

class Extraction {
public:
    Extraction(ExtractionSettings settings, JobEvents& events);

    // Makes the destination; false (with the reason in the outcome) when it
    // cannot be made. A destination that is an existing file (the archive
    // itself, when its name has no extension and the destination is named
    // after it) is not in the way: the job goes to a free name beside it,
    // "download (2)", by the rule of numbered names above. On success the
    // outcome's note tells the report that, and when a top folder is dropped.
    bool prepare(MemberOutcome& outcome);

    // Before prepare: the one top folder every member lies in (from
    // DoubledFolder) is left out of every member's path, and that folder's
    // own entry is the destination. Empty, or without keep_paths: nothing.
    void drop_top_folder(std::string folder) { top_folder_dropped_ = std::move(folder); }

    // Everything before decoding: the name, the folders, what is in the
    // way, the existing file. When the result is writing(), decode the
    // member into its sink and call finish with what decoding returned.
    // same tells whether an existing file holds exactly the member.
    std::unique_ptr<MemberPlace> begin(const MemberFacts& member, const SameContent& same);
    MemberOutcome finish(MemberPlace& place, Result decoded, Reason reason, const std::string& why);
    // Drops a member that will be decoded again (with another password):
    // its temporary goes and no outcome is reported; begin() it anew.
    void abandon(MemberPlace& place) { place.out_.reset(); }
    // The outcome of a member that begin() finished.
    static const MemberOutcome& outcome(const MemberPlace& place) { return place.outcome_; }

    // After the last member: folder times, which writing their files changed.
    void finish_job();

    const std::string& destination() const { return settings_.destination; }

private:
    friend class MemberPlace;
    MemberOutcome fail(Result r, Reason reason, std::string detail);
    Result make_folders(const std::vector<std::string>& parts, size_t count, std::string& why);
    bool open_new(MemberPlace& place, const std::string& target, bool& taken, bool& ours,
                  std::optional<uint64_t>& found);
    void release(MemberPlace& place);
    std::string free_name(const std::string& target);
    void remember_written(const OutputFile& file);
    void identify_written();
    std::optional<ReplaceAnswer> ask(const ReplaceQuestion& q);

    ExtractionSettings settings_;
    std::string top_folder_dropped_;
    JobEvents& events_;
    std::mutex lock_;   // guards everything below (ZIP's threads share it)
    std::set<std::string> folders_made_;
    std::set<std::string> reserved_;   // free names handed out, not yet committed
    std::set<uint64_t> written_;                // indices of the files this job wrote
    std::vector<std::string> unidentified_;     // written, index not yet asked
    std::optional<uint64_t> archive_index_;
    // Members holding a file not yet committed, by ticket, with the file's
    // index (when the system gave it).
    std::map<uint64_t, std::optional<uint64_t>> holders_;
    uint64_t next_ticket_ = 1;
    std::condition_variable holders_changed_;
    std::optional<std::string> zone_;   // the archive's Zone.Identifier, to copy
    std::vector<std::pair<std::string, FileTimes>> folder_times_;
    std::optional<ReplaceAnswer> answer_for_rest_;
    std::mutex ask_lock_;   // one question at a time
};

// Testing one member: the same events, progress and cancel, nothing written.
class MemberTest {
public:
    MemberTest(JobEvents& events, const std::string& name, uint64_t size);
    MemberSink& sink() { return sink_; }
    // What decoding returned; a cancel seen by the sink wins.
    MemberOutcome finish(Result decoded, Reason reason, const std::string& why);

private:
    JobEvents& events_;
    std::string name_;
    MemberSink sink_;
};

// A member is selected by the patterns (none = all) when one matches its
// whole name or its last component (folders without their trailing '/').
bool member_selected(const std::string& name, const std::vector<std::string>& patterns);

} // namespace common

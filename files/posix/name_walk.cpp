#include "files/posix/name_walk.h"

#include "files/platform.h"
#include "files/posix/file_status.h"
#include "files/posix/reopen.h"
#include "files/standard_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace {

// As many symbolic links as Linux follows in one name.
constexpr int max_link_hops = 40;

// The entries still to walk, the next one last; `folder_wanted` when the
// name ends in a separator, so that its last entry must be a folder.
struct pending_names {
    std::vector<std::string> entries;
    bool folder_wanted = false;
};

// Puts the entries of `path` before those still pending.
void push_path(const std::string& path, pending_names& pending)
{
    if (pending.entries.empty()) {
        pending.folder_wanted = pending.folder_wanted || (!path.empty() && path.back() == '/');
    }
    std::size_t end = path.size();
    while (end > 0) {
        const std::size_t separator = path.rfind('/', end - 1);
        const std::size_t start = separator == std::string::npos ? 0 : separator + 1;
        if (end > start) {
            pending.entries.push_back(path.substr(start, end - start));
        }
        end = separator == std::string::npos ? 0 : separator;
    }
}

// Moves the walk to `next`, an open folder.
void enter(int& folder, int next)
{
    close_and_forget(folder);
    folder = next;
}

// The one rule for sticky folders, the kernel's own: in a sticky folder that
// others may write to, the run follows, writes or replaces only what belongs
// to the user who runs it or to the folder's owner. Another user may lay a
// link, file or FIFO there under any name, to be followed or filled by a
// more privileged run.
bool may_use(const struct stat& folder, const struct stat& entry)
{
    const bool shared_sticky = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !shared_sticky || entry.st_uid == geteuid() || entry.st_uid == folder.st_uid;
}

bool in_proc(int folder)
{
    struct statfs about {};
    return fstatfs(folder, &about) == 0 && about.f_type == PROC_SUPER_MAGIC;
}

std::string link_text(int link)
{
    std::string text(4096, '\0');
    const ssize_t length = readlinkat(link, "", text.data(), text.size());
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return text;
}

bool all_digits(const std::string& name)
{
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

bool same_folder(int a, const char* b_path)
{
    struct stat a_status {};
    struct stat b_status {};
    return fstat(a, &a_status) == 0 && stat(b_path, &b_status) == 0 &&
           same_file(identity_of(a_status), identity_of(b_status));
}

// Where the walk stands: the folder it is in, the entries still to take and
// the links followed so far; whose links of other users it followed (see
// leads_where_its_owner_may).
struct walk_state {
    int folder;
    pending_names pending;
    int hops;
    walk_for purpose;
    bool through_others_link;
    uid_t link_owner;
    bool links_of_several_others;
};

// A link that belongs to neither the user who runs the tool nor root leads
// only to what its owner owns: the file at the end, or the folder where a
// name that leads nowhere is made. Another user may lay a link anywhere they
// may write (in a folder of their own, in any sticky folder of theirs) to
// the run's own files or descriptors (/dev/stdout), to be written over or
// read into a copy that they may read.
void note_link(walk_state& walk, const struct stat& link)
{
    if (link.st_uid == geteuid() || link.st_uid == 0) {
        return;
    }
    walk.links_of_several_others =
        walk.links_of_several_others || (walk.through_others_link && walk.link_owner != link.st_uid);
    walk.through_others_link = true;
    walk.link_owner = link.st_uid;
}

constexpr const char* others_link_refusal = "it leads through another user's link to what that user does not own";

// Whether the end of the walk, `entry` in `folder` (-1 where nothing stands
// there), is what the other users' links it followed may lead to.
bool leads_where_its_owner_may(const walk_state& walk, int folder, int entry)
{
    if (!walk.through_others_link) {
        return true;
    }
    struct stat end {};
    return !walk.links_of_several_others && fstat(entry >= 0 ? entry : folder, &end) == 0 &&
           end.st_uid == walk.link_owner;
}

// Descriptor N of this run, as it stands: a duplicate taken while the walk
// still holds the folder it was found in, so that it is the file the walk
// found.
walk_end own_descriptor(const walk_state& walk, const std::string& name, const struct stat& found)
{
    const int descriptor = fcntl(std::stoi(name), F_DUPFD_CLOEXEC, 0);
    struct stat held {};
    if (descriptor < 0) {
        return {errno, nullptr, -1, name, -1, -1};
    }
    const char* refusal = nullptr;
    int error = 0;
    if (fstat(descriptor, &held) != 0 || !same_file(identity_of(held), identity_of(found))) {
        error = ESTALE;
    } else if (!leads_where_its_owner_may(walk, -1, descriptor)) {
        refusal = others_link_refusal;
    }
    if (error != 0 || refusal != nullptr) {
        close(descriptor);
        return {error, refusal, -1, name, -1, -1};
    }
    return {0, nullptr, -1, name, -1, descriptor};
}

// A link of /proc, followed by the kernel: /proc/self is this process's
// folder, and /proc/self/fd/N (which /dev/stdout and /dev/fd/N lead to) is
// the file open on descriptor N, whose link text only tells where that file
// was. Descriptor N of this run is written through as it stands; an open
// file of another process, or another of this one (/proc/self/exe), is not
// written. Returns false when the walk ends here, with `end`.
bool follow_proc_link(walk_state& walk, const std::string& name, bool last, walk_end& end)
{
    int& folder = walk.folder;
    const int next = openat(folder, name.c_str(), O_PATH | O_CLOEXEC);
    struct stat status {};
    if (next < 0 || fstat(next, &status) != 0) {
        end = {errno, nullptr, -1, name, -1, -1};
    } else if (!last && S_ISDIR(status.st_mode)) {
        enter(folder, next);
        return true;
    } else if (!last) {
        end = {ENOTDIR, nullptr, -1, name, -1, -1};
    } else if (!all_digits(name) ||
               !(same_folder(folder, "/proc/self/fd") || same_folder(folder, "/proc/thread-self/fd"))) {
        end = {0, "it leads through /proc to a file that is none of this run's descriptors", -1, name, -1, -1};
    } else if (S_ISDIR(status.st_mode)) {
        end = {EISDIR, nullptr, -1, name, -1, -1};
    } else if (standard_descriptor_was_closed(std::stoi(name))) {
        // Closed when the run began, it holds the null device: what is
        // written there would be lost without a word.
        end = {EBADF, nullptr, -1, name, -1, -1};
    } else {
        end = own_descriptor(walk, name, status);
    }
    if (next >= 0) {
        close(next);
    }
    close_and_forget(folder);
    return false;
}

walk_end failed(int& folder, int& entry, int error, const char* refusal)
{
    close_and_forget(folder);
    close_and_forget(entry);
    return {error, refusal, -1, "", -1, -1};
}

// The end of a walk at the last entry, `entry` (no link) or nothing there.
walk_end last_entry(walk_state& walk, const std::string& name, int entry)
{
    struct stat status {};
    if (entry >= 0 && fstat(entry, &status) != 0) {
        status.st_mode = 0;
    }
    const bool reading = walk.purpose == walk_for::reading;
    int error = 0;
    if (entry < 0) {
        error = reading ? ENOENT : walk.pending.folder_wanted ? EISDIR : 0;
    } else if (S_ISDIR(status.st_mode) && !reading) {
        error = EISDIR;
    } else if (walk.pending.folder_wanted && !S_ISDIR(status.st_mode)) {
        error = ENOTDIR;
    }
    const char* const refusal =
        error == 0 && !leads_where_its_owner_may(walk, walk.folder, entry) ? others_link_refusal : nullptr;
    if (error != 0 || refusal != nullptr) {
        walk_end end = failed(walk.folder, entry, error, refusal);
        end.name = name;
        return end;
    }
    const walk_end end{0, nullptr, walk.folder, name, entry, -1};
    walk.folder = -1;
    return end;
}

// What another user laid in a sticky folder, as said when it is refused.
const char* refusal_for(const struct stat& folder_status, const struct stat& status)
{
    if (may_use(folder_status, status)) {
        return nullptr;
    }
    return S_ISLNK(status.st_mode) ? "it leads through a link that another user laid in a sticky folder"
                                   : "it belongs to another user, in a sticky folder";
}

// Follows the link open at `entry`. Returns false when the walk ends here,
// with `end`.
bool follow_link(walk_state& walk, const std::string& name, int& entry, bool last, walk_end& end)
{
    struct stat link {};
    if (fstat(entry, &link) == 0) {
        note_link(walk, link);
    }
    if (++walk.hops > max_link_hops) {
        end = failed(walk.folder, entry, ELOOP, nullptr);
        return false;
    }
    if (in_proc(walk.folder)) {
        close_and_forget(entry);
        return follow_proc_link(walk, name, last, end);
    }
    const std::string text = link_text(entry);
    close_and_forget(entry);
    if (!text.empty() && text[0] == '/') {
        enter(walk.folder, open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (walk.folder < 0) {
            end = failed(walk.folder, entry, errno, nullptr);
            return false;
        }
    }
    push_path(text, walk.pending);
    return true;
}

// Takes the next entry. Returns false when the walk ends there, with `end`.
bool take_entry(walk_state& walk, walk_end& end)
{
    const std::string name = walk.pending.entries.back();
    walk.pending.entries.pop_back();
    const bool last = walk.pending.entries.empty();
    int entry = openat(walk.folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    // Nothing can be made in /proc: a descriptor that is not open there is
    // missing, as the kernel would say.
    if (entry < 0 && errno == ENOENT && last && !in_proc(walk.folder)) {
        end = last_entry(walk, name, -1);
        return false;
    }
    struct stat folder_status {};
    struct stat status {};
    if (entry < 0 || fstat(entry, &status) != 0 || fstat(walk.folder, &folder_status) != 0) {
        end = failed(walk.folder, entry, errno, nullptr);
        return false;
    }
    // What stands at the end is held to the rule too when it is to be
    // written, or when it is a FIFO to be read: another user's FIFO could
    // keep the run waiting for a writer that never comes.
    const bool link = S_ISLNK(status.st_mode);
    const bool held_at_end =
        last && (walk.purpose == walk_for::writing ? !S_ISDIR(status.st_mode) : S_ISFIFO(status.st_mode));
    const char* const refusal = link || held_at_end ? refusal_for(folder_status, status) : nullptr;
    if (refusal != nullptr) {
        end = failed(walk.folder, entry, 0, refusal);
        return false;
    }
    if (link) {
        return follow_link(walk, name, entry, last, end);
    }
    if (last) {
        end = last_entry(walk, name, entry);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        end = failed(walk.folder, entry, ENOTDIR, nullptr);
        return false;
    }
    enter(walk.folder, entry);
    return true;
}

}  // namespace

walk_end walk_name(const std::string& path, walk_for purpose)
{
    walk_state walk{open(!path.empty() && path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC),
                    {},
                    0,
                    purpose,
                    false,
                    0,
                    false};
    int no_entry = -1;
    if (walk.folder < 0 || path.empty()) {
        return failed(walk.folder, no_entry, walk.folder < 0 ? errno : ENOENT, nullptr);
    }
    push_path(path, walk.pending);
    walk_end end{};
    while (!walk.pending.entries.empty()) {
        if (!take_entry(walk, end)) {
            return end;
        }
    }
    // The name ends at a folder ("/", or a link to one).
    return failed(walk.folder, no_entry, EISDIR, nullptr);
}

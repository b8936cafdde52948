#include "files/posix/metadata.h"

#include "files/messages.h"
#include "files/platform.h"

#include <acl/libacl.h>
#include <cerrno>
#include <string>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr mode_t group_bits = S_IRWXG;
constexpr const char* access_list_attribute = "system.posix_acl_access";

// A list of NUL-terminated names, as flistxattr gives it.
std::vector<char> attribute_names(int file)
{
    for (;;) {
        const ssize_t size = flistxattr(file, nullptr, 0);
        if (size <= 0) {
            return {};
        }
        std::vector<char> names(static_cast<std::size_t>(size));
        const ssize_t got = flistxattr(file, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) {
            return {};
        }
    }
}

// The value of an extended attribute; false when it cannot be read.
bool attribute_value(int file, const char* attribute, std::vector<char>& value)
{
    for (;;) {
        const ssize_t size = fgetxattr(file, attribute, nullptr, 0);
        if (size < 0) {
            return false;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = fgetxattr(file, attribute, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
}

int copy_attribute(int replaced, int copy, const char* attribute)
{
    std::vector<char> value;
    if (!attribute_value(replaced, attribute, value)) {
        return errno;
    }
    return fsetxattr(copy, attribute, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

// Every extended attribute but the access control lists, which go with the
// mode, and file capabilities: the kernel takes those away from a file that
// is written, and new contents must not gain them.
void copy_attributes(int replaced, int copy, const std::string& name)
{
    const std::string acl_prefix = "system.posix_acl_";
    const std::string capabilities = "security.capability";
    const std::vector<char> names = attribute_names(replaced);
    for (std::size_t at = 0; at < names.size(); at += std::string(&names[at]).size() + 1) {
        const std::string attribute = &names[at];
        if (attribute.compare(0, acl_prefix.size(), acl_prefix) == 0) {
            continue;
        }
        if (attribute == capabilities) {
            say("the file capabilities of " + printable_name(name) + " are not given to the new copy");
            continue;
        }
        const int error = copy_attribute(replaced, copy, attribute.c_str());
        if (error != 0) {
            say_failure(("keep the extended attribute " + printable_name(attribute) + " of").c_str(), name, error);
        }
    }
}

struct ownership_kept {
    bool owner;
    bool group;
};

// The owner and the group each where the run may set them: a member of the
// file's group keeps the group even where it may not give the file away.
ownership_kept copy_ownership(const struct stat& replaced, int copy, const std::string& name)
{
    struct stat made {};
    fstat(copy, &made);
    if (made.st_uid == replaced.st_uid && made.st_gid == replaced.st_gid) {
        return {true, true};
    }
    if (fchown(copy, replaced.st_uid, replaced.st_gid) == 0) {
        return {true, true};
    }
    const int owner_error = errno;
    const bool group = made.st_gid == replaced.st_gid || fchown(copy, static_cast<uid_t>(-1), replaced.st_gid) == 0;
    const ownership_kept kept{made.st_uid == replaced.st_uid, group};
    if (!kept.owner) {
        say_failure("keep the owner of", name, owner_error);
    }
    if (!kept.group) {
        say("cannot keep the group of " + printable_name(name) + ": " + error_text(errno) +
            "; the new copy gives its group no rights");
    }
    return kept;
}

// The entry of the owning group's rights in `list`, or nullptr.
acl_entry_t owning_group_entry(acl_t list)
{
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_GROUP_OBJ) {
            return entry;
        }
    }
    return nullptr;
}

// The owning group's own rights in `list` as mode bits: under an access
// control list the mode's group bits are the mask, which named users and
// groups share, not the owning group's.
mode_t owning_group_bits(acl_t list)
{
    acl_permset_t rights = nullptr;
    const acl_entry_t entry = owning_group_entry(list);
    if (entry == nullptr || acl_get_permset(entry, &rights) != 0) {
        return 0;
    }
    return static_cast<mode_t>((acl_get_perm(rights, ACL_READ) == 1 ? S_IRGRP : 0) |
                               (acl_get_perm(rights, ACL_WRITE) == 1 ? S_IWGRP : 0) |
                               (acl_get_perm(rights, ACL_EXECUTE) == 1 ? S_IXGRP : 0));
}

void take_owning_group_rights(acl_t list)
{
    acl_permset_t rights = nullptr;
    const acl_entry_t entry = owning_group_entry(list);
    if (entry != nullptr && acl_get_permset(entry, &rights) == 0) {
        acl_clear_perms(rights);
        acl_set_permset(entry, rights);
    }
}

enum class access_list { none, kept, lost };

// The access control list of `replaced`, if it has more than its mode says.
// When it cannot be kept, `mode`'s group bits are narrowed to the owning
// group's own rights, as far as the mask let them.
access_list copy_access_list(int replaced, int copy, bool group_kept, mode_t& mode, const std::string& name)
{
    const acl_t list = acl_get_fd(replaced);
    mode_t equivalent = 0;
    if (list == nullptr || acl_equiv_mode(list, &equivalent) == 0) {
        acl_free(list);
        // Nor does the copy keep a list that it took from its folder's
        // default when it was made.
        fremovexattr(copy, access_list_attribute);
        return access_list::none;
    }
    if (!group_kept) {
        take_owning_group_rights(list);
    }
    access_list result = access_list::kept;
    if (acl_set_fd(copy, list) != 0) {
        say("cannot keep the access control list of " + printable_name(name) + ": " + error_text(errno) +
            "; the new copy has the mode alone, with the owning group's own rights");
        // The mask, in the mode's group bits, limited the owning group too.
        mode = (mode & ~group_bits) | (owning_group_bits(list) & mode);
        result = access_list::lost;
    }
    acl_free(list);
    return result;
}

}  // namespace

void copy_metadata(int replaced, int copy, const std::string& name)
{
    struct stat status {};
    if (fstat(replaced, &status) != 0) {
        say_failure("keep the metadata of", name, errno);
        return;
    }
    // Before the attributes: a change of owner clears some of them.
    const ownership_kept kept = copy_ownership(status, copy, name);
    copy_attributes(replaced, copy, name);
    mode_t mode = status.st_mode & 07777;
    if (!kept.owner) {
        mode &= ~static_cast<mode_t>(S_ISUID);
    }
    if (!kept.group) {
        mode &= ~static_cast<mode_t>(S_ISGID | group_bits);
    }
    if (copy_access_list(replaced, copy, kept.group, mode, name) == access_list::kept) {
        // The list set the permission bits; a change of mode now would set
        // its mask, so only the special bits are added.
        struct stat made {};
        fstat(copy, &made);
        mode = (made.st_mode & 0777) | (mode & 07000);
    }
    if (fchmod(copy, mode) != 0) {
        say_failure("keep the mode of", name, errno);
    }
}

void give_new_file_mode(int copy, unsigned data_file_mode, unsigned data_file_group)
{
    // As cp makes a new file from the data file: its permission bits, less
    // the umask. The group's bits count for the copy's own group: where that
    // is not the data file's (a set-group-ID folder gives its own), they are
    // not given. An access control list that the folder's default one gave
    // the copy as it was made could open it to other users: it is taken
    // away.
    if (fremovexattr(copy, access_list_attribute) != 0 && errno != ENODATA && errno != ENOTSUP) {
        say_failure("take the folder's access control list from", "the new copy", errno);
    }
    const mode_t mask = umask(0);
    umask(mask);
    auto mode = static_cast<mode_t>(data_file_mode & 0777 & ~mask);
    struct stat made {};
    if (fstat(copy, &made) != 0 || made.st_gid != data_file_group) {
        mode &= ~static_cast<mode_t>(S_IRWXG);
    }
    fchmod(copy, mode);
}

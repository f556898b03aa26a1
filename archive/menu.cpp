// The Compress and Extract menu commands.
#include "archive/menu.h"

#include "archive/jobs.h"

namespace archive {

bool matches_lzh(std::wstring_view path)
{
    return path.ends_with(L".lzh");
}

void menuayuku_click(const MenuContext& c)
{
    // pickfile sets cancel to 1 but does not clear it, so without this reset one cancelled dialog
    // would stop each later command too.
    c.job.cancel = 0;
    c.job.filter = kCompressFilter;
    pickfile(c.job, c.dialog, c.show);
    if (c.job.cancel == 0) lhacompress(c.job, c.settings, c.api, c.show, c.hwnd);
}

void menukaitou_click(const MenuContext& c)
{
    c.job.cancel = 0;
    c.job.filter = kExtractFilter;
    pickfile(c.job, c.dialog, c.show);
    if (c.job.cancel != 0) return;
    // The name alone decides, whichever filter entry was picked in the dialog.
    if (matches_lzh(c.job.fullpath))
        lhaextract(c.job, c.settings, c.api, c.show, c.hwnd);
    else
        zipextract(c.job, c.settings, c.api, c.show, c.hwnd);
}

} // namespace archive

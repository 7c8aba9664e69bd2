/*
 * Replaces libjpeg's standard error handlers with ones that keep the message and leave by longjmp.
 */
#include "JpegErrorManager.h"

#include <jerror.h>

namespace billscan {

namespace {

void errorExit(j_common_ptr cinfo)
{
    // The cast relies on pub being the first member of JpegErrorManager.
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

void emitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0) // trace output
        return;
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    ++cinfo->err->num_warnings;
    if (cinfo->err->msg_code == JWRN_JPEG_EOF)
        manager->truncated = true;
    // Only the first warning's text is kept; a fatal error overwrites it.
    if (manager->message[0] == '\0')
        (*cinfo->err->format_message)(cinfo, manager->message);
}

void outputMessage(j_common_ptr) {}

} // namespace

jpeg_error_mgr* JpegErrorManager::install()
{
    // Fills in every handler, so ours must be set afterwards.
    jpeg_std_error(&pub);
    pub.error_exit = errorExit;
    pub.emit_message = emitMessage;
    pub.output_message = outputMessage;
    return &pub;
}

} // namespace billscan

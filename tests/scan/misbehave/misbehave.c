/* A SANE driver that misbehaves on demand, as real drivers do: each device
 * it lists is one fault, named after it ("misbehave:crash-read").
 *
 * Every device is a feeder of three sheets, 8-bit grey, 64 x 48 pixels at
 * 100 dpi, sheet n filled with the value 100 + n. The faults:
 *   sound           none
 *   crash-open      a segmentation fault in sane_open
 *   abort-start     abort() when the first sheet is started
 *   crash-start     a segmentation fault when the second sheet is started
 *   crash-read      a segmentation fault half-way through the second sheet
 *   hang-open       sane_open never returns
 *   hang-read       half-way through the second sheet the data stops until
 *                   sane_cancel is called (as from a signal handler)
 *   hang-cancel     sane_cancel never returns
 *   unplug          an I/O error half-way through the second sheet
 *   unknown-height  the height is announced as unknown; 30 lines come
 *   short-lines     each line is announced shorter than its pixels need
 *   absurd-size     the sheet is announced as 2^30 x 2^30 pixels
 * While the file that MISBEHAVE_HANG_LIST names exists, listing the devices
 * never returns (a network backend that waits for ever).
 * Loaded by SANE's dll backend as libsane-misbehave.so.1 from a folder on
 * LD_LIBRARY_PATH, named in a dll.conf of the test's own. */
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define WIDTH 64
#define HEIGHT 48
#define SHEETS 3

static const char* const kFaults[] = {"sound",     "crash-open",  "abort-start", "crash-start", "crash-read",
                                      "hang-open", "hang-read",   "hang-cancel", "unplug",      "unknown-height",
                                      "short-lines", "absurd-size"};
#define FAULTS (sizeof kFaults / sizeof kFaults[0])

typedef struct {
    char fault[32];
    int sheet;           /* the sheet being read, 1-based; 0 before the first */
    int offset;          /* bytes of it sent */
    int scanning;
    volatile sig_atomic_t cancelled;
    SANE_Int resolution;
} Device;

static SANE_Device gDevices[FAULTS];
static char gNames[FAULTS][48];
static const SANE_Device* gList[FAULTS + 1];

static const SANE_Range kResolutionRange = {50, 600, 1};
static SANE_Option_Descriptor gOptions[2];

static void Crash(void)
{
    raise(SIGSEGV);
    abort();
}

static void Hang(void)
{
    for (;;)
        pause();
}

static int Is(const Device* d, const char* fault)
{
    return strcmp(d->fault, fault) == 0;
}

static int Lines(const Device* d)
{
    return Is(d, "unknown-height") ? 30 : HEIGHT;
}

SANE_Status sane_misbehave_init(SANE_Int* version, SANE_Auth_Callback auth)
{
    (void)auth;
    if (version)
        *version = SANE_VERSION_CODE(1, 0, 0);
    for (size_t i = 0; i < FAULTS; ++i) {
        strcpy(gNames[i], kFaults[i]);
        gDevices[i].name = gNames[i];
        gDevices[i].vendor = "Misbehave";
        gDevices[i].model = kFaults[i];
        gDevices[i].type = "sheetfed scanner";
        gList[i] = &gDevices[i];
    }
    gList[FAULTS] = NULL;
    memset(gOptions, 0, sizeof gOptions);
    gOptions[0].name = "";
    gOptions[0].title = SANE_TITLE_NUM_OPTIONS;
    gOptions[0].type = SANE_TYPE_INT;
    gOptions[0].size = sizeof(SANE_Word);
    gOptions[0].cap = SANE_CAP_SOFT_DETECT;
    gOptions[1].name = SANE_NAME_SCAN_RESOLUTION;
    gOptions[1].title = SANE_TITLE_SCAN_RESOLUTION;
    gOptions[1].desc = SANE_DESC_SCAN_RESOLUTION;
    gOptions[1].type = SANE_TYPE_INT;
    gOptions[1].unit = SANE_UNIT_DPI;
    gOptions[1].size = sizeof(SANE_Word);
    gOptions[1].cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
    gOptions[1].constraint_type = SANE_CONSTRAINT_RANGE;
    gOptions[1].constraint.range = &kResolutionRange;
    return SANE_STATUS_GOOD;
}

void sane_misbehave_exit(void) {}

SANE_Status sane_misbehave_get_devices(const SANE_Device*** list, SANE_Bool localOnly)
{
    (void)localOnly;
    const char* hang = getenv("MISBEHAVE_HANG_LIST");
    if (hang && access(hang, F_OK) == 0)
        Hang();
    *list = gList;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_misbehave_open(SANE_String_Const name, SANE_Handle* handle)
{
    size_t i = 0;
    while (i < FAULTS && strcmp(name, kFaults[i]) != 0)
        ++i;
    if (i == FAULTS)
        return SANE_STATUS_INVAL;
    if (strcmp(name, "crash-open") == 0)
        Crash();
    if (strcmp(name, "hang-open") == 0)
        Hang();
    Device* d = calloc(1, sizeof *d);
    if (!d)
        return SANE_STATUS_NO_MEM;
    strcpy(d->fault, name);
    d->resolution = 100;
    *handle = d;
    return SANE_STATUS_GOOD;
}

void sane_misbehave_close(SANE_Handle handle)
{
    free(handle);
}

const SANE_Option_Descriptor* sane_misbehave_get_option_descriptor(SANE_Handle handle, SANE_Int option)
{
    (void)handle;
    return option >= 0 && option < 2 ? &gOptions[option] : NULL;
}

SANE_Status sane_misbehave_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action, void* value,
                                          SANE_Int* info)
{
    Device* d = handle;
    if (info)
        *info = 0;
    if (option == 0 && action == SANE_ACTION_GET_VALUE) {
        *(SANE_Word*)value = 2;
        return SANE_STATUS_GOOD;
    }
    if (option != 1)
        return SANE_STATUS_INVAL;
    if (action == SANE_ACTION_GET_VALUE) {
        *(SANE_Word*)value = d->resolution;
        return SANE_STATUS_GOOD;
    }
    if (action == SANE_ACTION_SET_VALUE) {
        const SANE_Word v = *(SANE_Word*)value;
        if (v < kResolutionRange.min || v > kResolutionRange.max)
            return SANE_STATUS_INVAL;
        d->resolution = v;
        return SANE_STATUS_GOOD;
    }
    return SANE_STATUS_UNSUPPORTED;
}

SANE_Status sane_misbehave_get_parameters(SANE_Handle handle, SANE_Parameters* p)
{
    Device* d = handle;
    p->format = SANE_FRAME_GRAY;
    p->last_frame = SANE_TRUE;
    p->depth = 8;
    p->pixels_per_line = WIDTH;
    p->bytes_per_line = WIDTH;
    p->lines = Lines(d);
    if (Is(d, "unknown-height"))
        p->lines = -1;
    if (Is(d, "short-lines"))
        p->bytes_per_line = WIDTH / 2;
    if (Is(d, "absurd-size")) {
        p->pixels_per_line = 1 << 30;
        p->bytes_per_line = 1 << 30;
        p->lines = 1 << 30;
    }
    return SANE_STATUS_GOOD;
}

SANE_Status sane_misbehave_start(SANE_Handle handle)
{
    Device* d = handle;
    if (d->sheet >= SHEETS)
        return SANE_STATUS_NO_DOCS;
    ++d->sheet;
    d->offset = 0;
    d->scanning = 1;
    d->cancelled = 0;
    if (Is(d, "abort-start"))
        abort();
    if (Is(d, "crash-start") && d->sheet == 2)
        Crash();
    return SANE_STATUS_GOOD;
}

SANE_Status sane_misbehave_read(SANE_Handle handle, SANE_Byte* data, SANE_Int maxLength, SANE_Int* length)
{
    Device* d = handle;
    *length = 0;
    if (d->cancelled)
        return SANE_STATUS_CANCELLED;
    if (!d->scanning)
        return SANE_STATUS_EOF;
    const int total = WIDTH * Lines(d);
    const int half = total / 2;
    if (d->sheet == 2 && d->offset >= half) {
        if (Is(d, "crash-read"))
            Crash();
        if (Is(d, "unplug"))
            return SANE_STATUS_IO_ERROR;
        if (Is(d, "hang-read")) {
            while (!d->cancelled)
                pause();
            return SANE_STATUS_CANCELLED;
        }
    }
    if (d->offset >= total) {
        d->scanning = 0;
        return SANE_STATUS_EOF;
    }
    int n = total - d->offset;
    if (n > maxLength)
        n = maxLength;
    /* Half a sheet at most a call, so that the faults above come mid-page. */
    if (d->offset < half && n > half - d->offset)
        n = half - d->offset;
    memset(data, 100 + d->sheet, (size_t)n);
    d->offset += n;
    *length = n;
    return SANE_STATUS_GOOD;
}

void sane_misbehave_cancel(SANE_Handle handle)
{
    Device* d = handle;
    if (Is(d, "hang-cancel"))
        Hang();
    d->cancelled = 1;
    d->scanning = 0;
    d->sheet = SHEETS;   /* a cancelled feeder run feeds no more */
}

SANE_Status sane_misbehave_set_io_mode(SANE_Handle handle, SANE_Bool nonBlocking)
{
    (void)handle;
    return nonBlocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

SANE_Status sane_misbehave_get_select_fd(SANE_Handle handle, SANE_Int* fd)
{
    (void)handle;
    (void)fd;
    return SANE_STATUS_UNSUPPORTED;
}

// The part of the host's effect interface that Splintra uses, declared under
// the host SDK's own names. Every other file reaches the host only through
// this header, so a build against the host's SDK replaces just this file.
//
// The record layouts here are this project's own: the headless host and the
// plug-in are always built from this same header, so they agree.
#pragma once

#include <cstdint>

typedef int32_t int32;
typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef char A_char;
typedef uint8_t A_u_char;
typedef A_char PF_Boolean;

typedef A_long PF_Err;
typedef A_long PF_Cmd;
typedef A_long PF_ParamIndex;
typedef A_long PF_ParamType;
typedef A_long PF_ParamValue;
typedef A_long PF_OutFlags;
typedef A_long PF_OutFlags2;
typedef int32 SPErr;

enum {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    PF_Err_BAD_CALLBACK_PARAM = 516,
};

enum {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_RENDER = 11,
};

enum : A_long {
    PF_OutFlag_USE_OUTPUT_EXTENT = 1L << 6,
    PF_OutFlag_DISPLAY_ERROR_MESSAGE = 1L << 8,
    PF_OutFlag_PIX_INDEPENDENT = 1L << 10,
    PF_OutFlag_DEEP_COLOR_AWARE = 1L << 25,
};

enum {
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_CHECKBOX = 4,
    PF_Param_POPUP = 7,
    PF_Param_GROUP_START = 13,
    PF_Param_GROUP_END = 14,
};

enum { PF_MAX_EFFECT_PARAM_NAME_LEN = 31, PF_MAX_EFFECT_MSG_LEN = 255 };

struct PF_Pixel {
    A_u_char alpha, red, green, blue;
};
struct PF_Pixel16 {
    A_u_short alpha, red, green, blue;
};
typedef float PF_FpShort;
struct PF_PixelFloat {
    PF_FpShort alpha, red, green, blue;
};
typedef PF_Pixel *PF_PixelPtr;

// A world: row y starts rowbytes * y bytes after data.
struct PF_LayerDef {
    A_long world_flags;
    PF_PixelPtr data;
    A_long rowbytes;
    A_long width;
    A_long height;
};
typedef PF_LayerDef PF_EffectWorld;

struct PF_SliderDef {
    PF_ParamValue value;
    A_char value_str[32];
    A_char value_desc[32];
    PF_ParamValue valid_min, valid_max;
    PF_ParamValue slider_min, slider_max;
    PF_ParamValue dephault;
};

struct PF_CheckBoxDef {
    PF_ParamValue value;
    PF_Boolean dephault;
    union {
        const A_char *nameptr;
    } u;
};

struct PF_PopupDef {
    PF_ParamValue value;
    A_short num_choices;
    A_short dephault;
    union {
        const A_char *namesptr;
    } u;
};

union PF_ParamDefUnion {
    PF_LayerDef ld;
    PF_SliderDef sd;
    PF_CheckBoxDef bd;
    PF_PopupDef pd;
};

struct PF_ParamDef {
    union {
        A_long id;
        A_long change_flag;
    } uu;
    PF_ParamType param_type;
    A_long ui_flags;
    A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    A_long flags;
    PF_ParamDefUnion u;
};
typedef PF_ParamDef *PF_ParamDefPtr;
typedef PF_ParamDef **PF_ParamList;

typedef struct _PF_ProgressInfo *PF_ProgPtr;

struct PF_InteractCallbacks {
    PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
};

struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char *name, int32 version, const void **suite);
    SPErr (*ReleaseSuite)(const char *name, int32 version);
};

#define kPFANSISuite "PF ANSI Suite"
#define kPFANSISuiteVersion1 1

struct PF_ANSICallbacksSuite1 {
    A_long (*sprintf)(A_char *buffer, const A_char *format, ...);
};

// The host's generic iteration service: iterate_generic calls fn once for
// each i in [0, iterations), spread over the host's threads, and returns the
// first error fn returned (PF_Err_NONE when every call succeeded).
#define kPFIterate8Suite "PF Iterate8 Suite"
#define kPFIterate8SuiteVersion1 1

struct PF_Iterate8Suite1 {
    PF_Err (*iterate_generic)(A_long iterations, void *refcon,
                              PF_Err (*fn)(void *refcon, A_long thread_index, A_long i,
                                           A_long iterations));
};

struct PF_InData {
    PF_InteractCallbacks inter;
    PF_ProgPtr effect_ref;
    A_long current_time;
    A_long time_step;
    A_u_long time_scale;
    SPBasicSuite *pica_basicP;
};

struct PF_OutData {
    A_u_long my_version;
    A_char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
    A_long num_params;
    PF_OutFlags out_flags;
    PF_OutFlags2 out_flags2;
};

// The entry point the host finds in the .aex. A module that links the effect
// in and drives it itself (the OpenFX plug-in) compiles it with
// SPLINTRA_ENTRY_LINKED_IN so that it exports no EffectMain of its own; this
// declaration is the project's, and a build on the real SDK keeps it.
#if defined(SPLINTRA_ENTRY_LINKED_IN)
#define PF_EXPORT
#elif defined(_WIN32)
#define PF_EXPORT __declspec(dllexport)
#else
#define PF_EXPORT __attribute__((visibility("default")))
#endif

extern "C" PF_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData *in_data, PF_OutData *out_data,
                                       PF_ParamDef *params[], PF_LayerDef *output, void *extra);

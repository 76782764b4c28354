// The part of the OpenFX C API (image effect API 1.4 and later) that
// Splintra's OpenFX adapter uses, declared here under the standard's own
// names so the adapter needs no third-party header to build. The records sit
// in namespace splintra::ofx, so a test can compile them beside the
// standard's headers and compare every size, offset, member type and
// constant. The opaque handle tags are the standard's global ones: a handle
// is then the very same type on both sides.
#pragma once

#include <cstddef>

// Lays out the binary contract between an OpenFX host and the adapter as plain C records and named
// constants. The host hands over an OfxHost, and its fetchSuite returns tables of function
// pointers for properties, images, parameters, threads, messages and memory. Nearly all state
// stays on the host's side, behind these incomplete types, so the adapter passes the pointers back
// and reads or writes values through the property suite. The order and signature of the members
// are the contract: moving one makes a call land in the wrong slot with no compile error. The
// constants come from two lists, each expanded once into typed definitions at the end.
struct OfxPropertySetStruct;
struct OfxImageEffectStruct;
struct OfxImageClipStruct;
struct OfxImageMemoryStruct;
struct OfxParamStruct;
struct OfxParamSetStruct;
struct OfxMutex;

namespace splintra::ofx {

using OfxStatus = int;
using OfxTime = double;
using OfxPropertySetHandle = OfxPropertySetStruct *;
using OfxImageEffectHandle = OfxImageEffectStruct *;
using OfxImageClipHandle = OfxImageClipStruct *;
using OfxImageMemoryHandle = OfxImageMemoryStruct *;
using OfxParamHandle = OfxParamStruct *;
using OfxParamSetHandle = OfxParamSetStruct *;
using OfxMutexHandle = OfxMutex *;

extern "C" {

// The adapter's way in to every suite below. The handle in the first member is a property set
// describing the host, and it is also the first argument fetchSuite expects.
struct OfxHost {
    OfxPropertySetHandle host;
    // The result is untyped, so the name and version passed must match the struct it is cast to:
    // kOfxImageEffectSuite with version 1 goes with OfxImageEffectSuiteV1. A host without that
    // suite returns null, so test the pointer before calling through it.
    const void *(*fetchSuite)(OfxPropertySetHandle host, const char *suiteName, int suiteVersion);
};

using OfxPluginEntryPoint = OfxStatus(const char *action, const void *handle, OfxPropertySetHandle inArgs,
                                      OfxPropertySetHandle outArgs);

// Filled in by the plug-in and read by the host. It holds bare pointers, so the record and its
// strings need storage that lasts as long as the plug-in is loaded, such as statics.
struct OfxPlugin {
    const char *pluginApi;
    // The version of the API named by pluginApi, here kOfxImageEffectPluginApiVersion (1). The
    // plug-in's own release number goes in the two members after the identifier.
    int apiVersion;
    const char *pluginIdentifier;
    unsigned int pluginVersionMajor;
    unsigned int pluginVersionMinor;
    // Called before the first action reaches mainEntry, so the pointer stored here is what the
    // load action later fetches its suites from.
    void (*setHost)(OfxHost *host);
    // OfxPluginEntryPoint names a function type, not a pointer, hence the star. One function
    // receives each action as a string, to be compared by content, and what its untyped handle
    // refers to depends on that action. An action the plug-in does not handle is answered with
    // kOfxStatReplyDefault, which lets the host act on its own.
    OfxPluginEntryPoint *mainEntry;
};

struct OfxRangeD {
    double min, max;
};
struct OfxPointD {
    double x, y;
};
// Pixel coordinates, with the second corner exclusive: {10, 20, 110, 70} is 100 pixels wide and 50
// high. The origin need not be zero, and y grows upwards, so y1 is the bottom row.
struct OfxRectI {
    int x1, y1, x2, y2;
};
// The same corners in the host's canonical coordinates, which do not change with the render scale.
// With square pixels and a scale of 0.5, a width of 1920 here is 960 pixels in an OfxRectI.
struct OfxRectD {
    double x1, y1, x2, y2;
};

// Everything described by name passes through this table. A property is an array of one type: the
// plain calls reach one element by index, 0 for a single value, and the N calls move count
// elements starting from the first.
struct OfxPropertySuiteV1 {
    OfxStatus (*propSetPointer)(OfxPropertySetHandle properties, const char *property, int index, void *value);
    OfxStatus (*propSetString)(OfxPropertySetHandle properties, const char *property, int index, const char *value);
    OfxStatus (*propSetDouble)(OfxPropertySetHandle properties, const char *property, int index, double value);
    OfxStatus (*propSetInt)(OfxPropertySetHandle properties, const char *property, int index, int value);
    // The const sits on the array elements, so the host may not change the caller's array, while
    // the pointers stored in it remain pointers to mutable data.
    OfxStatus (*propSetPointerN)(OfxPropertySetHandle properties, const char *property, int count, void *const *value);
    OfxStatus (*propSetStringN)(OfxPropertySetHandle properties, const char *property, int count,
                                const char *const *value);
    OfxStatus (*propSetDoubleN)(OfxPropertySetHandle properties, const char *property, int count, const double *value);
    OfxStatus (*propSetIntN)(OfxPropertySetHandle properties, const char *property, int count, const int *value);
    OfxStatus (*propGetPointer)(OfxPropertySetHandle properties, const char *property, int index, void **value);
    // Yields a pointer to a string the host owns, although the type is not const. The caller must
    // neither write to it nor free it, and should copy text it needs to keep.
    OfxStatus (*propGetString)(OfxPropertySetHandle properties, const char *property, int index, char **value);
    OfxStatus (*propGetDouble)(OfxPropertySetHandle properties, const char *property, int index, double *value);
    // The return value is a status and the number arrives through value. A property that is absent
    // shows up only in the status, so check that before using the variable.
    OfxStatus (*propGetInt)(OfxPropertySetHandle properties, const char *property, int index, int *value);
    OfxStatus (*propGetPointerN)(OfxPropertySetHandle properties, const char *property, int count, void **value);
    OfxStatus (*propGetStringN)(OfxPropertySetHandle properties, const char *property, int count, char **value);
    OfxStatus (*propGetDoubleN)(OfxPropertySetHandle properties, const char *property, int count, double *value);
    OfxStatus (*propGetIntN)(OfxPropertySetHandle properties, const char *property, int count, int *value);
    OfxStatus (*propReset)(OfxPropertySetHandle properties, const char *property);
    // Gives the element count, which sizes the array for an N call when the length is not fixed by
    // the property.
    OfxStatus (*propGetDimension)(OfxPropertySetHandle properties, const char *property, int *count);
};

// Leads from an effect to its pixels: clipGetHandle finds a clip by name, clipGetImage fetches a
// picture from it, and the property suite reads that picture's address, bounds and row bytes.
struct OfxImageEffectSuiteV1 {
    OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect, OfxPropertySetHandle *propHandle);
    OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle *paramSet);
    // Declares a clip while the effect is being described in a context. An instance created later
    // looks the clip up by the same name with clipGetHandle.
    OfxStatus (*clipDefine)(OfxImageEffectHandle imageEffect, const char *name, OfxPropertySetHandle *propertySet);
    OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char *name, OfxImageClipHandle *clip,
                               OfxPropertySetHandle *propertySet);
    OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle *propHandle);
    // The image comes back as a property set, not as a pixel pointer. Each successful call needs
    // one clipReleaseImage; after a failed call there is no image to release. A null region leaves
    // the area to the host.
    OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, const OfxRectD *region,
                              OfxPropertySetHandle *imageHandle);
    // Takes the handle from clipGetImage, not the clip. The pixel address read from that property
    // set must not be used afterwards.
    OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
    OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time, OfxRectD *bounds);
    // Returns a truth value rather than a status: nonzero asks the render to stop. Comparing it
    // with kOfxStatOK, which is 0, would read the answer backwards.
    int (*abort)(OfxImageEffectHandle imageEffect);
    // Hands out a handle, not an address. The order is allocate, lock to obtain the pointer,
    // unlock, then free; the pointer is good only while the lock is held.
    OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes,
                                  OfxImageMemoryHandle *memoryHandle);
    OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
    OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void **returnedPtr);
    OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
};

// Values are passed through the C variadic arguments: an int for integer,
// choice and boolean parameters (an int * to get one).
struct OfxParameterSuiteV1 {
    // Creates a parameter of one of the kOfxParamType kinds. Its default, range and label are then
    // written as properties on the set returned through propertySet.
    OfxStatus (*paramDefine)(OfxParamSetHandle paramSet, const char *paramType, const char *name,
                             OfxPropertySetHandle *propertySet);
    OfxStatus (*paramGetHandle)(OfxParamSetHandle paramSet, const char *name, OfxParamHandle *param,
                                OfxPropertySetHandle *propertySet);
    OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle paramSet, OfxPropertySetHandle *propHandle);
    OfxStatus (*paramGetPropertySet)(OfxParamHandle param, OfxPropertySetHandle *propHandle);
    // The compiler cannot check what follows the handle. A pointer to a variable of the wrong type
    // makes the host write the wrong number of bytes, so the variable must match the type the
    // parameter was defined with.
    OfxStatus (*paramGetValue)(OfxParamHandle paramHandle, ...);
    // The time is a named argument, so an integer passed here is converted to double. The
    // arguments after it get no such conversion.
    OfxStatus (*paramGetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetDerivative)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetIntegral)(OfxParamHandle paramHandle, OfxTime time1, OfxTime time2, ...);
    // Takes the value itself where paramGetValue takes an address; swapping the two forms still
    // compiles.
    OfxStatus (*paramSetValue)(OfxParamHandle paramHandle, ...);
    OfxStatus (*paramSetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetNumKeys)(OfxParamHandle paramHandle, unsigned int *numberOfKeys);
    OfxStatus (*paramGetKeyTime)(OfxParamHandle paramHandle, unsigned int nthKey, OfxTime *time);
    OfxStatus (*paramGetKeyIndex)(OfxParamHandle paramHandle, OfxTime time, int direction, int *index);
    OfxStatus (*paramDeleteKey)(OfxParamHandle paramHandle, OfxTime time);
    OfxStatus (*paramDeleteAllKeys)(OfxParamHandle paramHandle);
    // The destination comes first. Both handles have the same type, so reversed arguments compile
    // and overwrite the source.
    OfxStatus (*paramCopy)(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset,
                           const OfxRangeD *frameRange);
    // Opens a group of edits that the host can treat as one step; each call needs a matching
    // paramEditEnd.
    OfxStatus (*paramEditBegin)(OfxParamSetHandle paramSet, const char *name);
    OfxStatus (*paramEditEnd)(OfxParamSetHandle paramSet);
};

using OfxThreadFunctionV1 = void(unsigned int threadIndex, unsigned int threadMax, void *customArg);

// Runs work on the host's threads. Unlike iterate_generic in the effect interface, it counts
// threads and not iterations, so the function must share out the work itself.
struct OfxMultiThreadSuiteV1 {
    // Returns once every call of func has finished, so customArg may point to a local of the
    // caller. Work is split by the threadMax that func receives, as the host may use fewer threads
    // than nThreads: with 100 rows and a threadMax of 4, index 1 could take rows 25 to 49.
    OfxStatus (*multiThread)(OfxThreadFunctionV1 func, unsigned int nThreads, void *customArg);
    OfxStatus (*multiThreadNumCPUs)(unsigned int *nCPUs);
    OfxStatus (*multiThreadIndex)(unsigned int *threadIndex);
    // Another truth value in place of a status, so nonzero means yes.
    int (*multiThreadIsSpawnedThread)(void);
    OfxStatus (*mutexCreate)(OfxMutexHandle *mutex, int lockCount);
    // The const applies to the handle, which is itself a pointer, and not to the mutex behind it.
    // At the top level of a parameter it does not alter the function's type.
    OfxStatus (*mutexDestroy)(const OfxMutexHandle mutex);
    OfxStatus (*mutexLock)(const OfxMutexHandle mutex);
    OfxStatus (*mutexUnLock)(const OfxMutexHandle mutex);
    // Does not wait. The mutex is held only if the status is kOfxStatOK, and only then may it be
    // unlocked.
    OfxStatus (*mutexTryLock)(const OfxMutexHandle mutex);
};

// The layout for version 2 of the suite, so it must be fetched with that number. A table fetched
// as version 1 lacks the persistent message slots.
struct OfxMessageSuiteV2 {
    OfxStatus (*message)(void *handle, const char *messageType, const char *messageId, const char *format, ...);
    // The text is a printf format, so a message containing a percent sign should go through "%s".
    // It stays up until clearPersistentMessage is called, and a later render that succeeds does
    // not remove it by itself.
    OfxStatus (*setPersistentMessage)(void *handle, const char *messageType, const char *messageId,
                                      const char *format, ...);
    OfxStatus (*clearPersistentMessage)(void *handle);
};

// Memory from this table goes back through its own memoryFree, not through free or delete, since
// the host may use a different allocator.
struct OfxMemorySuiteV1 {
    OfxStatus (*memoryAlloc)(void *handle, size_t nBytes, void **allocatedData);
    OfxStatus (*memoryFree)(void *allocatedData);
};

}  // extern "C"

// The status codes, as the standard numbers them.
#define SPLINTRA_OFX_NUMBERS(X)         \
  X(kOfxStatOK, 0)                      \
  X(kOfxStatFailed, 1)                  \
  X(kOfxStatErrFatal, 2)                \
  X(kOfxStatErrUnknown, 3)              \
  X(kOfxStatErrMissingHostFeature, 4)   \
  X(kOfxStatErrUnsupported, 5)          \
  X(kOfxStatErrExists, 6)               \
  X(kOfxStatErrFormat, 7)               \
  X(kOfxStatErrMemory, 8)               \
  X(kOfxStatErrBadHandle, 9)            \
  X(kOfxStatErrBadIndex, 10)            \
  X(kOfxStatErrValue, 11)               \
  X(kOfxStatReplyYes, 12)               \
  X(kOfxStatReplyNo, 13)                \
  X(kOfxStatReplyDefault, 14)           \
  X(kOfxStatErrImageFormat, 1000)       \
  X(kOfxImageEffectPluginApiVersion, 1)

// Actions, suite names, property names and their values.
#define SPLINTRA_OFX_STRINGS(X) \
  X(kOfxActionLoad, "OfxActionLoad") \
  X(kOfxActionUnload, "OfxActionUnload") \
  X(kOfxActionDescribe, "OfxActionDescribe") \
  X(kOfxActionCreateInstance, "OfxActionCreateInstance") \
  X(kOfxActionDestroyInstance, "OfxActionDestroyInstance") \
  X(kOfxActionPurgeCaches, "OfxActionPurgeCaches") \
  X(kOfxActionSyncPrivateData, "OfxActionSyncPrivateData") \
  X(kOfxActionInstanceChanged, "OfxActionInstanceChanged") \
  X(kOfxActionBeginInstanceChanged, "OfxActionBeginInstanceChanged") \
  X(kOfxActionEndInstanceChanged, "OfxActionEndInstanceChanged") \
  X(kOfxImageEffectActionDescribeInContext, "OfxImageEffectActionDescribeInContext") \
  X(kOfxImageEffectActionRender, "OfxImageEffectActionRender") \
  X(kOfxImageEffectActionBeginSequenceRender, "OfxImageEffectActionBeginSequenceRender") \
  X(kOfxImageEffectActionEndSequenceRender, "OfxImageEffectActionEndSequenceRender") \
  X(kOfxImageEffectActionGetRegionOfDefinition, "OfxImageEffectActionGetRegionOfDefinition") \
  X(kOfxImageEffectActionGetRegionsOfInterest, "OfxImageEffectActionGetRegionsOfInterest") \
  X(kOfxImageEffectActionGetClipPreferences, "OfxImageEffectActionGetClipPreferences") \
  X(kOfxImageEffectActionIsIdentity, "OfxImageEffectActionIsIdentity") \
  X(kOfxImageEffectPluginApi, "OfxImageEffectPluginAPI") \
  X(kOfxPropertySuite, "OfxPropertySuite") \
  X(kOfxImageEffectSuite, "OfxImageEffectSuite") \
  X(kOfxParameterSuite, "OfxParameterSuite") \
  X(kOfxMultiThreadSuite, "OfxMultiThreadSuite") \
  X(kOfxMessageSuite, "OfxMessageSuite") \
  X(kOfxMemorySuite, "OfxMemorySuite") \
  X(kOfxMessageError, "OfxMessageError") \
  X(kOfxMessageWarning, "OfxMessageWarning") \
  X(kOfxPropLabel, "OfxPropLabel") \
  X(kOfxPropShortLabel, "OfxPropShortLabel") \
  X(kOfxPropLongLabel, "OfxPropLongLabel") \
  X(kOfxPropName, "OfxPropName") \
  X(kOfxPropTime, "OfxPropTime") \
  X(kOfxPropPluginDescription, "OfxPropPluginDescription") \
  X(kOfxPropVersion, "OfxPropVersion") \
  X(kOfxPropVersionLabel, "OfxPropVersionLabel") \
  X(kOfxImageEffectPluginPropGrouping, "OfxImageEffectPluginPropGrouping") \
  X(kOfxImageEffectPropSupportedContexts, "OfxImageEffectPropSupportedContexts") \
  X(kOfxImageEffectContextFilter, "OfxImageEffectContextFilter") \
  X(kOfxImageEffectContextGeneral, "OfxImageEffectContextGeneral") \
  X(kOfxImageEffectPropSupportedPixelDepths, "OfxImageEffectPropSupportedPixelDepths") \
  X(kOfxBitDepthByte, "OfxBitDepthByte") \
  X(kOfxBitDepthShort, "OfxBitDepthShort") \
  X(kOfxBitDepthFloat, "OfxBitDepthFloat") \
  X(kOfxImageEffectPropSupportsTiles, "OfxImageEffectPropSupportsTiles") \
  X(kOfxImageEffectPropSupportsMultiResolution, "OfxImageEffectPropSupportsMultiResolution") \
  X(kOfxImageEffectPluginRenderThreadSafety, "OfxImageEffectPluginRenderThreadSafety") \
  X(kOfxImageEffectRenderFullySafe, "OfxImageEffectRenderFullySafe") \
  X(kOfxImageEffectRenderInstanceSafe, "OfxImageEffectRenderInstanceSafe") \
  X(kOfxImageEffectRenderUnsafe, "OfxImageEffectRenderUnsafe") \
  X(kOfxImageEffectPluginPropHostFrameThreading, "OfxImageEffectPluginPropHostFrameThreading") \
  X(kOfxImageComponentRGBA, "OfxImageComponentRGBA") \
  X(kOfxImageEffectOutputClipName, "Output") \
  X(kOfxImageEffectSimpleSourceClipName, "Source") \
  X(kOfxImageEffectPropRenderWindow, "OfxImageEffectPropRenderWindow") \
  X(kOfxImagePropData, "OfxImagePropData") \
  X(kOfxImagePropBounds, "OfxImagePropBounds") \
  X(kOfxImagePropRowBytes, "OfxImagePropRowBytes") \
  X(kOfxImageEffectPropPixelDepth, "OfxImageEffectPropPixelDepth") \
  X(kOfxImageEffectPropComponents, "OfxImageEffectPropComponents") \
  X(kOfxImageEffectPropFrameRate, "OfxImageEffectPropFrameRate") \
  X(kOfxImageEffectPropRenderScale, "OfxImageEffectPropRenderScale") \
  X(kOfxImageEffectPropContext, "OfxImageEffectPropContext") \
  X(kOfxImageEffectPropRegionOfDefinition, "OfxImageEffectPropRegionOfDefinition") \
  X(kOfxImageEffectPropRegionOfInterest, "OfxImageEffectPropRegionOfInterest") \
  X(kOfxImageClipPropConnected, "OfxImageClipPropConnected") \
  X(kOfxImageEffectPropSupportsMultipleClipDepths, "OfxImageEffectPropMultipleClipDepths") \
  X(kOfxImageEffectPropSupportsMultipleClipPARs, "OfxImageEffectPropSupportsMultipleClipPARs") \
  X(kOfxImageEffectPropTemporalClipAccess, "OfxImageEffectPropTemporalClipAccess") \
  X(kOfxParamTypeInteger, "OfxParamTypeInteger") \
  X(kOfxParamTypeChoice, "OfxParamTypeChoice") \
  X(kOfxParamTypeBoolean, "OfxParamTypeBoolean") \
  X(kOfxParamTypeGroup, "OfxParamTypeGroup") \
  X(kOfxParamPropDefault, "OfxParamPropDefault") \
  X(kOfxParamPropMin, "OfxParamPropMin") \
  X(kOfxParamPropMax, "OfxParamPropMax") \
  X(kOfxParamPropDisplayMin, "OfxParamPropDisplayMin") \
  X(kOfxParamPropDisplayMax, "OfxParamPropDisplayMax") \
  X(kOfxParamPropHint, "OfxParamPropHint") \
  X(kOfxParamPropParent, "OfxParamPropParent") \
  X(kOfxParamPropChoiceOption, "OfxParamPropChoiceOption") \
  X(kOfxParamPropAnimates, "OfxParamPropAnimates") \
  X(kOfxParamPropScriptName, "OfxParamPropScriptName") \
  X(kOfxParamPropGroupOpen, "OfxParamPropGroupOpen") \
  X(kOfxPropInstanceData, "OfxPropInstanceData") \
  X(kOfxImageEffectPropSupportedComponents, "OfxImageEffectPropSupportedComponents")

// Turns one list entry into a typed constant: X(kOfxStatFailed, 1) becomes an int named
// kOfxStatFailed. Being inline, it can be defined in a header included by many sources without
// clashing at link time.
#define SPLINTRA_OFX_NUMBER(name, value) inline constexpr int name = value;
// Makes an array and not a pointer, so sizeof counts the characters and the closing zero: "Output"
// gives 7. The value need not repeat the name, as kOfxImageEffectOutputClipName shows. Strings
// from the host have other addresses, so compare them with strcmp.
#define SPLINTRA_OFX_STRING(name, value) inline constexpr char name[] = value;
// Both lists are expanded inside the namespace, which keeps the constants apart from the
// standard's own names. The lists stay defined afterwards, so other code can expand them with a
// macro of its own, while the two helper macros are dropped. A new constant needs just one new
// list entry.
SPLINTRA_OFX_NUMBERS(SPLINTRA_OFX_NUMBER)
SPLINTRA_OFX_STRINGS(SPLINTRA_OFX_STRING)
#undef SPLINTRA_OFX_NUMBER
#undef SPLINTRA_OFX_STRING

// The prefix of the regions-of-interest properties, one per input clip
// ("OfxImageClipPropRoI_Source"); the standard names it in its text only.
inline constexpr char kRegionOfInterestPrefix[] = "OfxImageClipPropRoI_";

}  // namespace splintra::ofx

// The project's own OpenFX declarations against the standard's headers: every
// record's size and alignment, every member's offset and type (ours mapped to
// theirs), every constant's value. The project's header comes first, so the
// standard's macros cannot rename anything in it.
#include "sdk/ofx_api.h"

#include <ofxCore.h>
#include <ofxImageEffect.h>
#include <ofxMemory.h>
#include <ofxMessage.h>
#include <ofxMultiThread.h>
#include <ofxParam.h>
#include <ofxProperty.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <type_traits>

namespace {

namespace ours = splintra::ofx;

// A type as the standard spells it: our records become theirs, through
// pointers, const and function signatures (variadic ones too).
template <class T>
struct theirs {
    using type = T;
};
// The specialisations below recurse through this alias, so a type is peeled one layer at a time
// until the plain template, or a record's own mapping, ends the walk.
template <class T>
using theirs_t = typename theirs<T>::type;
// A pointer to const takes two steps: const ours::OfxRectD * matches here with T = const
// ours::OfxRectD, the const version then maps the record, and the result is const ::OfxRectD *.
template <class T>
struct theirs<T *> {
    using type = theirs_t<T> *;
};
// Without this, const ours::OfxRectD would fall to the plain template and stay ours, and the
// comparison with the standard's member would fail although the layouts agree.
template <class T>
struct theirs<const T> {
    using type = const theirs_t<T>;
};
// A suite member is a pointer to a function, so it passes the pointer version first and arrives
// here as a bare signature. The return type and each argument are mapped separately; a function
// without arguments is just an empty pack.
template <class R, class... A>
struct theirs<R(A...)> {
    using type = theirs_t<R>(theirs_t<A>...);
};
// A trailing C ellipsis makes a distinct function type that R(A...) does not match. Without this
// version such a signature would reach the plain template whole, and a record named inside it
// would not be mapped.
template <class R, class... A>
struct theirs<R(A..., ...)> {
    using type = theirs_t<R>(theirs_t<A>..., ...);
};
// Inside the macro ::name is the standard's record, because ours lives in its own namespace. These
// full specialisations have to come before the first comparison that needs them: specialising a
// template after it has been instantiated for the same type is an error.
#define SAME_RECORD(name)      \
    template <>                \
    struct theirs<ours::name> { \
        using type = ::name;   \
    };
// A record that appears in a member's signature has to be listed here, or is_same sees two
// unrelated types. OfxHost, for example, is needed for the argument of OfxPlugin's setHost. The
// suites are left out since their members are compared one by one.
SAME_RECORD(OfxHost)
SAME_RECORD(OfxPlugin)
SAME_RECORD(OfxRangeD)
SAME_RECORD(OfxPointD)
SAME_RECORD(OfxRectI)
SAME_RECORD(OfxRectD)
#undef SAME_RECORD

#define RECORD(name, MEMBERS)                                                                      \
    TEST(OfxApi, name) {                                                                           \
        EXPECT_EQ(sizeof(ours::name), sizeof(::name));                                             \
        EXPECT_EQ(alignof(ours::name), alignof(::name));                                           \
        MEMBERS(name)                                                                              \
    }
#define MEMBER(record, member)                                                                     \
    EXPECT_EQ(offsetof(ours::record, member), offsetof(::record, member)) << #member;              \
    EXPECT_TRUE((std::is_same_v<theirs_t<decltype(ours::record::member)>,                          \
                                decltype(::record::member)>))                                      \
        << #member;

#define HOST(r) MEMBER(r, host) MEMBER(r, fetchSuite)
#define PLUGIN(r)                                                                                  \
    MEMBER(r, pluginApi) MEMBER(r, apiVersion) MEMBER(r, pluginIdentifier)                         \
    MEMBER(r, pluginVersionMajor) MEMBER(r, pluginVersionMinor) MEMBER(r, setHost) MEMBER(r, mainEntry)
#define RANGE(r) MEMBER(r, min) MEMBER(r, max)
#define POINT(r) MEMBER(r, x) MEMBER(r, y)
#define RECT(r) MEMBER(r, x1) MEMBER(r, y1) MEMBER(r, x2) MEMBER(r, y2)
#define PROPERTY_SUITE(r)                                                                          \
    MEMBER(r, propSetPointer) MEMBER(r, propSetString) MEMBER(r, propSetDouble) MEMBER(r, propSetInt) \
    MEMBER(r, propSetPointerN) MEMBER(r, propSetStringN) MEMBER(r, propSetDoubleN)                 \
    MEMBER(r, propSetIntN) MEMBER(r, propGetPointer) MEMBER(r, propGetString)                      \
    MEMBER(r, propGetDouble) MEMBER(r, propGetInt) MEMBER(r, propGetPointerN)                      \
    MEMBER(r, propGetStringN) MEMBER(r, propGetDoubleN) MEMBER(r, propGetIntN)                     \
    MEMBER(r, propReset) MEMBER(r, propGetDimension)
#define IMAGE_EFFECT_SUITE(r)                                                                      \
    MEMBER(r, getPropertySet) MEMBER(r, getParamSet) MEMBER(r, clipDefine) MEMBER(r, clipGetHandle) \
    MEMBER(r, clipGetPropertySet) MEMBER(r, clipGetImage) MEMBER(r, clipReleaseImage)              \
    MEMBER(r, clipGetRegionOfDefinition) MEMBER(r, abort) MEMBER(r, imageMemoryAlloc)              \
    MEMBER(r, imageMemoryFree) MEMBER(r, imageMemoryLock) MEMBER(r, imageMemoryUnlock)
#define PARAMETER_SUITE(r)                                                                         \
    MEMBER(r, paramDefine) MEMBER(r, paramGetHandle) MEMBER(r, paramSetGetPropertySet)             \
    MEMBER(r, paramGetPropertySet) MEMBER(r, paramGetValue) MEMBER(r, paramGetValueAtTime)         \
    MEMBER(r, paramGetDerivative) MEMBER(r, paramGetIntegral) MEMBER(r, paramSetValue)             \
    MEMBER(r, paramSetValueAtTime) MEMBER(r, paramGetNumKeys) MEMBER(r, paramGetKeyTime)           \
    MEMBER(r, paramGetKeyIndex) MEMBER(r, paramDeleteKey) MEMBER(r, paramDeleteAllKeys)            \
    MEMBER(r, paramCopy) MEMBER(r, paramEditBegin) MEMBER(r, paramEditEnd)
#define MULTI_THREAD_SUITE(r)                                                                      \
    MEMBER(r, multiThread) MEMBER(r, multiThreadNumCPUs) MEMBER(r, multiThreadIndex)               \
    MEMBER(r, multiThreadIsSpawnedThread) MEMBER(r, mutexCreate) MEMBER(r, mutexDestroy)           \
    MEMBER(r, mutexLock) MEMBER(r, mutexUnLock) MEMBER(r, mutexTryLock)
#define MESSAGE_SUITE(r) MEMBER(r, message) MEMBER(r, setPersistentMessage) MEMBER(r, clearPersistentMessage)
#define MEMORY_SUITE(r) MEMBER(r, memoryAlloc) MEMBER(r, memoryFree)

RECORD(OfxHost, HOST)
RECORD(OfxPlugin, PLUGIN)
RECORD(OfxRangeD, RANGE)
RECORD(OfxPointD, POINT)
RECORD(OfxRectI, RECT)
RECORD(OfxRectD, RECT)
RECORD(OfxPropertySuiteV1, PROPERTY_SUITE)
RECORD(OfxImageEffectSuiteV1, IMAGE_EFFECT_SUITE)
RECORD(OfxParameterSuiteV1, PARAMETER_SUITE)
RECORD(OfxMultiThreadSuiteV1, MULTI_THREAD_SUITE)
RECORD(OfxMessageSuiteV2, MESSAGE_SUITE)
RECORD(OfxMemorySuiteV1, MEMORY_SUITE)

TEST(OfxApi, ScalarsAndHandles) {
    // The second pair of parentheses keeps the comma between the template arguments from splitting
    // the macro's argument. There is no theirs_t on these types: ours have to be the very same
    // type as the standard's, so a handle must point to the same global struct.
    EXPECT_TRUE((std::is_same_v<ours::OfxStatus, ::OfxStatus>));
    EXPECT_TRUE((std::is_same_v<ours::OfxTime, ::OfxTime>));
    EXPECT_TRUE((std::is_same_v<ours::OfxPropertySetHandle, ::OfxPropertySetHandle>));
    EXPECT_TRUE((std::is_same_v<ours::OfxImageEffectHandle, ::OfxImageEffectHandle>));
    EXPECT_TRUE((std::is_same_v<ours::OfxImageClipHandle, ::OfxImageClipHandle>));
    EXPECT_TRUE((std::is_same_v<ours::OfxImageMemoryHandle, ::OfxImageMemoryHandle>));
    EXPECT_TRUE((std::is_same_v<ours::OfxParamHandle, ::OfxParamHandle>));
    EXPECT_TRUE((std::is_same_v<ours::OfxParamSetHandle, ::OfxParamSetHandle>));
    EXPECT_TRUE((std::is_same_v<ours::OfxMutexHandle, ::OfxMutexHandle>));
    // This is the one type here that goes through the mapping, which walks its signature like that
    // of a suite member.
    EXPECT_TRUE((std::is_same_v<theirs_t<ours::OfxPluginEntryPoint>, ::OfxPluginEntryPoint>));
    EXPECT_TRUE((std::is_same_v<ours::OfxThreadFunctionV1, ::OfxThreadFunctionV1>));
}

// Each row: our value, then the standard's macro of the same name (the
// header's constants are defined from the same rows). A name the standard
// lacks does not compile, since nothing of ours is in scope unqualified.
struct StringRow {
    // All three point to string literals, so a row owns nothing and the whole table can be built
    // at compile time.
    const char *name, *ours, *standard;
};
// The # operator takes the name as it is written, while the last use of name is expanded to the
// standard's macro. A row for kOfxActionLoad therefore holds that spelling, our value and the
// standard's value.
#define STRING_ROW(name, value) {#name, value, name},
// The list macro applies STRING_ROW to each of its rows, so a constant added to the project's
// header is checked here with no edit to this test.
constexpr StringRow string_rows[] = {SPLINTRA_OFX_STRINGS(STRING_ROW)};
// Braced initialisation refuses narrowing, so a constant that does not fit an int stops the build
// instead of being cut to a value that might compare equal.
struct NumberRow {
    const char *name;
    int ours, standard;
};
#define NUMBER_ROW(name, value) {#name, value, name},
constexpr NumberRow number_rows[] = {SPLINTRA_OFX_NUMBERS(NUMBER_ROW)};

// These are EXPECT and not ASSERT, so one run reports every constant that differs, each under its
// own name.
TEST(OfxApi, Constants) {
    // EXPECT_STREQ compares the characters. EXPECT_EQ on two char pointers would compare
    // addresses, which may differ for equal literals.
    for (const StringRow &r : string_rows) EXPECT_STREQ(r.ours, r.standard) << r.name;
    for (const NumberRow &r : number_rows) EXPECT_EQ(r.ours, r.standard) << r.name;
}

}  // namespace

/* The core plug-in library's entry table, the suite "HVDSolsticeInterface" version 1.
 *
 * The service loads the library by path and asks its exported entry "HVDGetSuite" for the suite
 * by name and version; a library that does not offer that name and version answers NULL. The
 * entries below stand in table order; the last one (openEffect) gives the per-effect handle that
 * the parameter-change, usage and help entries take.
 *
 * Preferences are raw bytes under a name: readPreference copies a stored value into the buffer
 * when there is one and it fits (else the buffer is left as it was); writePreference stores the
 * bytes and answers 0. Plain C, so that the library and the service agree without sharing C++.
 */
#ifndef HVD_SOLSTICE_INTERFACE_H
#define HVD_SOLSTICE_INTERFACE_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HVD_SOLSTICE_SUITE_NAME "HVDSolsticeInterface"
#define HVD_SOLSTICE_SUITE_VERSION 1
#define HVD_GET_SUITE_ENTRY "HVDGetSuite"

/* Status answers. */
enum {
    HVDStatusOK = 0,
    HVDStatusFailed = 1,
    HVDStatusNotFound = 3,      /* readPreference: no value under the name */
    HVDStatusTooSmall = 4,      /* readPreference: the value does not fit the buffer */
    HVDStatusNotAvailable = 5,  /* tracker: no tracker engine in this library */
};

/* The host the service runs in: interface name, host identifier, application name, version. */
typedef struct HVDSolsticeHostInfo {
    const char* interfaceName;
    const char* hostId;
    const char* hostName;
    const char* hostVersion;
} HVDSolsticeHostInfo;

/* Who connects: the product name twice, the core version text, the source revision, a date text,
 * and the build date and time. */
typedef struct HVDSolsticeConnectRecord {
    const char* productName;
    const char* productName2;
    const char* coreVersion;
    const char* revision;
    const char* date;
    const char* buildDate;
    const char* buildTime;
} HVDSolsticeConnectRecord;

typedef struct HVDConnection HVDConnection;
typedef struct HVDEffect HVDEffect;

typedef struct HVDSolsticeInterface {
    HVDConnection* (*connect)(const HVDSolsticeHostInfo* host, const HVDSolsticeConnectRecord* record, int reserved);
    void (*disconnect)(HVDConnection* connection);
    int (*parameterChanged)(HVDEffect* effect, const char* parameterId, int reserved, int notify);
    int (*usage)(HVDEffect* effect, const char* text);
    int (*help)(HVDEffect* effect, int page, int reserved);
    void (*log)(HVDConnection* connection, int level, const char* format, va_list arguments);
    int (*readPreference)(HVDConnection* connection, const char* name, void* buffer, size_t size);
    int (*writePreference)(HVDConnection* connection, const char* name, const void* bytes, size_t size);
    int (*tracker)(void* trackerHost);
    /* The handle of one effect (by its identifier) for the entries above; stays valid until the
     * process ends. */
    HVDEffect* (*openEffect)(HVDConnection* connection, const char* effectIdentifier);
} HVDSolsticeInterface;

typedef const HVDSolsticeInterface* (*HVDGetSuiteProc)(const char* suiteName, int version);

#ifdef __cplusplus
}
#endif

#endif

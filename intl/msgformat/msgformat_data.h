// The object record of MessageFormatter and the message-format data at its head, which the
// runtime's message-format routines prepare, fill and release; the one-shot forms use a
// temporary record of the same layout.
#pragma once

#include <unicode/umsg.h>

#include "intl_engine.h"
#include "intl_error.h"
#include "intl_export.h"

typedef struct {
    intl_error err;
    UMessageFormat *formatter; // none until a construction succeeds
    char *pattern;             // the UTF-8 pattern given (request allocator)
    size_t pattern_len;
    HashTable *argument_types; // kept by the message-format routines
    int zone_set;              // kept by the message-format routines
} msgformat_data;

typedef struct {
    msgformat_data mf_data;
    zend_object zo;
} MessageFormatter_object;

inline MessageFormatter_object *msgformat_fetch_object(zend_object *obj)
{
    return reinterpret_cast<MessageFormatter_object *>(reinterpret_cast<char *>(obj) -
                                                       XtOffsetOf(MessageFormatter_object, zo));
}

#define Z_INTL_MESSAGEFORMATTER_P(zv) msgformat_fetch_object(Z_OBJ_P(zv))

BEGIN_EXTERN_C()
// The runtime's message-format routines.
ZEND_API void msgformat_data_init(msgformat_data *data);
ZEND_API void msgformat_data_free(msgformat_data *data);
// Formats args (argument number or name => value) with the record's formatter into a new UTF-16
// text (request allocator, the caller's). On failure the record's err holds the failure with a
// message, and a text may still have been made, which the caller frees.
ZEND_API void umsg_format_helper(MessageFormatter_object *mfo, HashTable *args, UChar **formatted,
                                 int32_t *formatted_len);
// Parses source into *count values in a new list (request allocator), which the caller takes
// over with the values in it; a failure status otherwise.
ZEND_API void umsg_parse_helper(UMessageFormat *fmt, int *count, zval **args, UChar *source,
                                int32_t source_len, UErrorCode *status);
END_EXTERN_C()

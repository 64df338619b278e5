// The runtime's message-format routines: preparing and releasing a record's message-format data,
// turning script values into ICU's arguments by what the pattern expects of each, and ICU's
// parse results back into script values.
#include <unicode/datefmt.h>
#include <unicode/msgfmt.h>
#include <unicode/numfmt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "intl_convert.h"
#include "msgformat_data.h"

namespace
{

// What a pattern's argument expects, cached in the record's argument_types by argument name.
enum argument_type : zend_long {
    // Carries values between scripts and ICU's message formatter in both directions. For
    // formatting, each array entry is converted according to the kind of argument the pattern
    // declares under that name, looked up once and then cached in the record, and ICU receives
    // parallel lists of names and values. For parsing, ICU's results become a newly allocated list
    // of script values. Formatting reports failure through the record's error, parsing through the
    // caller's status, and either way the output parameters stay untouched. A record must pass
    // through msgformat_data_init before any other use.
    ARG_PLAIN = 0,
    ARG_NUMBER = 1,
    ARG_DATE = 2,
};

// ICU's C handle is its C++ MessageFormat under another type, so the cast creates nothing and
// ownership stays with the handle.
icu::MessageFormat *native(UMessageFormat *fmt)
{
    return reinterpret_cast<icu::MessageFormat *>(fmt);
}

// Needs a live data->formatter. A pattern such as "{0} {1,number} {2,date}" yields plain, number
// and date for the names "0", "1" and "2".
argument_type type_of(msgformat_data *data, const std::string &name, const icu::UnicodeString &uname)
{
    if (!data->argument_types) {
        data->argument_types = static_cast<HashTable *>(emalloc(sizeof(HashTable)));
        // Entries are plain integers that own nothing, so the table needs no destructor.
        zend_hash_init(data->argument_types, 8, nullptr, nullptr, 0);
    }
    if (zval *known = zend_hash_str_find(data->argument_types, name.data(), name.size())) {
        return static_cast<argument_type>(Z_LVAL_P(known));
    }
    UErrorCode status = U_ZERO_ERROR;
    // The result belongs to the formatter and must not be deleted. An argument without a format,
    // or a name the pattern lacks, stays ARG_PLAIN, and that answer is cached too.
    const icu::Format *format = native(data->formatter)->getFormat(uname, status);
    argument_type type = ARG_PLAIN;
    if (U_SUCCESS(status) && format) {
        if (dynamic_cast<const icu::DateFormat *>(format)) {
            type = ARG_DATE;
        } else if (dynamic_cast<const icu::NumberFormat *>(format)) {
            type = ARG_NUMBER;
        }
    }
    zval entry;
    ZVAL_LONG(&entry, type);
    zend_hash_str_update(data->argument_types, name.data(), name.size(), &entry);
    return type;
}

void record_failure(msgformat_data *data, UErrorCode code, const std::string &text)
{
    intl_errors_set(&data->err, code, text.c_str(), 1);
}

// Script value to ICU argument; false with the failure recorded when no conversion fits.
bool to_formattable(msgformat_data *data, zval *value, argument_type type, const std::string &name,
                    icu::Formattable &out)
{
    // Array elements may be references, and the type tests below need the value behind them.
    ZVAL_DEREF(value);
    if (type == ARG_DATE && (Z_TYPE_P(value) == IS_LONG || Z_TYPE_P(value) == IS_DOUBLE)) {
        // Dates are given in seconds, as everywhere else in the extension.
        out = icu::Formattable(zval_get_double(value) * 1000.0, icu::Formattable::kIsDate);
        return true;
    }
    switch (Z_TYPE_P(value)) {
    case IS_LONG:
        out = icu::Formattable(static_cast<int64_t>(Z_LVAL_P(value)));
        return true;
    case IS_DOUBLE:
        out = icu::Formattable(Z_DVAL_P(value));
        return true;
    case IS_TRUE:
    case IS_FALSE:
        // Booleans reach ICU as the integers 1 and 0.
        out = icu::Formattable(static_cast<int64_t>(Z_TYPE_P(value) == IS_TRUE));
        return true;
    case IS_NULL:
        // Null becomes empty text, even where the pattern wants a number or a date.
        out = icu::Formattable(icu::UnicodeString());
        return true;
    case IS_STRING: {
        zend_long lval;
        double dval;
        // For a plain argument the string is left as written, so "007" does not turn into 7.
        // Otherwise the whole string must be numeric: "12" becomes the number 12, while "12abc"
        // gives 0 here and goes on as text.
        zend_uchar numeric =
            type == ARG_PLAIN ? 0 : is_numeric_string(Z_STRVAL_P(value), Z_STRLEN_P(value), &lval, &dval, 0);
        if (numeric == IS_LONG) {
            out = type == ARG_DATE
                      ? icu::Formattable(static_cast<double>(lval) * 1000.0, icu::Formattable::kIsDate)
                      : icu::Formattable(static_cast<int64_t>(lval));
            return true;
        }
        if (numeric == IS_DOUBLE) {
            out = type == ARG_DATE ? icu::Formattable(dval * 1000.0, icu::Formattable::kIsDate)
                                   : icu::Formattable(dval);
            return true;
        }
        icu::UnicodeString text = icu::UnicodeString::fromUTF8(
            icu::StringPiece(Z_STRVAL_P(value), static_cast<int32_t>(Z_STRLEN_P(value))));
        // fromUTF8 replaces malformed bytes without reporting them, so this second, strict
        // conversion is run just for its status and its output is thrown away.
        UErrorCode status = U_ZERO_ERROR;
        UChar *check = nullptr;
        int32_t units = 0;
        intl_convert_utf8_to_utf16(&check, &units, Z_STRVAL_P(value), Z_STRLEN_P(value), &status);
        if (check) {
            efree(check);
        }
        if (U_FAILURE(status)) {
            record_failure(data, status, "Invalid UTF-8 data in string argument: '" + name + "'");
            return false;
        }
        out = icu::Formattable(text);
        return true;
    }
    default:
        // Arrays, objects and resources end up here.
        record_failure(data, U_ILLEGAL_ARGUMENT_ERROR,
                       "No strategy to convert the value given for the argument with key '" + name +
                           "' is available");
        return false;
    }
}

} // namespace

// Overwrites the pointers without releasing them, so it is meant for new records or ones just
// emptied by msgformat_data_free.
void msgformat_data_init(msgformat_data *data)
{
    intl_error_init(&data->err);
    data->formatter = nullptr;
    data->pattern = nullptr;
    data->pattern_len = 0;
    data->argument_types = nullptr;
    data->zone_set = 0;
}

void msgformat_data_free(msgformat_data *data)
{
    if (data->formatter) {
        umsg_close(data->formatter);
    }
    if (data->pattern) {
        efree(data->pattern);
    }
    if (data->argument_types) {
        // zend_hash_destroy frees the contents but not the HashTable struct, which type_of
        // allocated separately.
        zend_hash_destroy(data->argument_types);
        efree(data->argument_types);
    }
    intl_error_reset(&data->err);
    // Clears the freed pointers, so a second release finds nothing to do.
    msgformat_data_init(data);
}

// On success the caller owns *formatted and releases it with efree. On failure neither output is
// written, and the reason is in the record's error.
void umsg_format_helper(MessageFormatter_object *mfo, HashTable *args, UChar **formatted,
                        int32_t *formatted_len)
{
    msgformat_data *data = &mfo->mf_data;
    std::vector<icu::UnicodeString> names;
    std::vector<icu::Formattable> values;
    names.reserve(zend_hash_num_elements(args));
    values.reserve(zend_hash_num_elements(args));

    zend_ulong index;
    zend_string *key;
    zval *value;
    ZEND_HASH_FOREACH_KEY_VAL(args, index, key, value)
    {
        // Integer keys become decimal text, so index 0 fills "{0}" just as a string key "name"
        // fills "{name}".
        std::string name = key ? std::string(ZSTR_VAL(key), ZSTR_LEN(key)) : std::to_string(index);
        icu::UnicodeString uname = icu::UnicodeString::fromUTF8(name);
        icu::Formattable argument;
        // One value that cannot be converted abandons the whole message; to_formattable has
        // already recorded why.
        if (!to_formattable(data, value, type_of(data, name, uname), name, argument)) {
            return;
        }
        names.push_back(uname);
        values.push_back(argument);
    }
    ZEND_HASH_FOREACH_END();

    icu::UnicodeString result;
    UErrorCode status = U_ZERO_ERROR;
    native(data->formatter)
        ->format(names.data(), values.data(), static_cast<int32_t>(values.size()), result, status);
    if (U_FAILURE(status)) {
        record_failure(data, status, "Call to ICU MessageFormat::format() has failed");
        return;
    }
    // Counted in UTF-16 units without the terminator: a 5-unit result gets a 6-unit buffer and
    // reports 5.
    int32_t units = result.length();
    *formatted = static_cast<UChar *>(safe_emalloc(static_cast<size_t>(units) + 1, sizeof(UChar), 0));
    result.extract(*formatted, units + 1, status);
    *formatted_len = units;
}

// On success the caller owns the list and the values in it. Zero results succeed with a null list.
void umsg_parse_helper(UMessageFormat *fmt, int *count, zval **args, UChar *source, int32_t source_len,
                       UErrorCode *status)
{
    icu::UnicodeString text(source, source_len);
    int32_t parsed_count = 0;
    // ICU allocates this array for the caller, so each way out below has to delete it.
    icu::Formattable *parsed = native(fmt)->parse(text, parsed_count, *status);
    if (U_FAILURE(*status)) {
        delete[] parsed;
        return;
    }
    zval *list = parsed_count
                     ? static_cast<zval *>(safe_emalloc(static_cast<size_t>(parsed_count), sizeof(zval), 0))
                     : nullptr;
    // A value that cannot be handed back drops the ones converted before it along with the list.
    auto drop_list = [&](int32_t converted) {
        for (int32_t j = 0; j < converted; j++) {
            zval_ptr_dtor(&list[j]);
        }
        efree(list);
        delete[] parsed;
    };
    for (int32_t i = 0; i < parsed_count; i++) {
        const icu::Formattable &f = parsed[i];
        switch (f.getType()) {
        case icu::Formattable::kDate:
            // Milliseconds back to seconds, the reverse of to_formattable: 1500 becomes 1.5.
            ZVAL_DOUBLE(&list[i], f.getDate() / 1000.0);
            break;
        case icu::Formattable::kDouble:
            ZVAL_DOUBLE(&list[i], f.getDouble());
            break;
        case icu::Formattable::kLong:
            ZVAL_LONG(&list[i], f.getLong());
            break;
        case icu::Formattable::kInt64:
            // Matters where zend_long has 32 bits: 3000000000 does not fit there and is returned
            // as a double.
            if (f.getInt64() >= ZEND_LONG_MIN && f.getInt64() <= ZEND_LONG_MAX) {
                ZVAL_LONG(&list[i], static_cast<zend_long>(f.getInt64()));
            } else {
                ZVAL_DOUBLE(&list[i], static_cast<double>(f.getInt64()));
            }
            break;
        case icu::Formattable::kString: {
            icu::UnicodeString s;
            f.getString(s);
            zend_string *utf8 = nullptr;
            intl_charFromString(s, &utf8, status);
            if (U_FAILURE(*status)) {
                // Entry i is not filled yet, so only those before it are released; a failure at 2
                // drops 0 and 1.
                drop_list(i);
                return;
            }
            // The list takes over the string's reference.
            ZVAL_STR(&list[i], utf8);
            break;
        }
        default:
            *status = U_ILLEGAL_ARGUMENT_ERROR;
            drop_list(i);
            return;
        }
    }
    delete[] parsed;
    *count = parsed_count;
    *args = list;
}

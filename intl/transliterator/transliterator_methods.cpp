// The handlers of Transliterator's methods and of the procedural functions of the same names:
// creation by ID, from rules and as an inverse, the list of IDs, transliteration of a UTF-16 range
// of UTF-8 text, and the error accessors.
#include <unicode/uenum.h>

#include "intl_convert.h"
#include "intl_handler.h"
#include "parse_error_glue.h"
#include "transliterator_class.h"

PHP_METHOD(Transliterator, __construct)
{
    // Unreachable from scripts (private, final); construction goes through the create methods.
    zend_throw_exception(nullptr, "An object of this type cannot be created with the new operator.", 0);
}

PHP_FUNCTION(transliterator_create)
{
    char *str_id;
    size_t str_id_len;
    zend_long direction = UTRANS_FORWARD;

    // Clearing the global record first keeps an error left by an earlier call from being read as
    // this call's result.
    intl_error_reset(nullptr);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "s|l", &str_id, &str_id_len, &direction) == FAILURE) {
        intl_args_failed("transliterator_create: bad arguments");
        RETURN_NULL();
    }
    // On failure return_value is still undefined, so there is no object to release before null is
    // stored in it.
    if (create_transliterator(str_id, str_id_len, direction, return_value) == FAILURE) {
        RETURN_NULL();
    }
}

PHP_FUNCTION(transliterator_create_from_rules)
{
    char *str_rules;
    size_t str_rules_len;
    zend_long direction = UTRANS_FORWARD;
    // Every transliterator built from rules is opened under this one fixed id, whatever the rules
    // say.
    static const UChar id[] = u"RulesTransPHP";

    intl_error_reset(nullptr);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "s|l", &str_rules, &str_rules_len, &direction) == FAILURE) {
        intl_args_failed("transliterator_create_from_rules: bad arguments");
        RETURN_NULL();
    }
    // The unsigned cast lets one comparison refuse both ends of the range: -1 becomes a huge
    // number and fails just as 2 does, leaving only UTRANS_FORWARD (0) and UTRANS_REVERSE (1). The
    // later cast to UTransDirection depends on this.
    if (static_cast<zend_ulong>(direction) > UTRANS_REVERSE) {
        intl_args_failed("transliterator_create_from_rules: invalid direction");
        RETURN_NULL();
    }

    object_init_ex(return_value, Transliterator_ce_ptr);
    Transliterator_object *to = Z_INTL_TRANSLITERATOR_P(return_value);
    // The record's code serves as the ICU status below, and ICU functions return without working
    // when the status they receive already holds a failure, so it has to start clean.
    intl_error_reset(&to->err);

    UChar *ustr_rules = nullptr;
    int32_t ustr_rules_len = 0;
    intl_convert_utf8_to_utf16(&ustr_rules, &ustr_rules_len, str_rules, str_rules_len, &to->err.code);
    if (intl_status_failed(&to->err, "String conversion of rules to UTF-16 failed")) {
        zval_ptr_dtor(return_value);
        RETURN_NULL();
    }

    UParseError parse_error = UParseError();
    // Zero would be a valid position, so -1 keeps a failure that records no place in the rules
    // distinct from an error at their first character.
    parse_error.offset = -1;
    // The id length leaves out the terminator: the array has 14 units, so 13 is passed.
    UTransliterator *utrans = utrans_openU(id, static_cast<int32_t>(sizeof id / sizeof id[0] - 1),
                                           static_cast<UTransDirection>(direction), ustr_rules,
                                           ustr_rules_len, &parse_error, &to->err.code);
    // The rules are needed only while opening, and freeing them before the status test covers the
    // success and the failure path at once.
    efree(ustr_rules);

    intl_error_set_code(nullptr, to->err.code);
    if (U_FAILURE(to->err.code)) {
        if (utrans) {
            utrans_close(utrans);
        }
        zend_string *parse_error_str = intl_parse_error_to_string(&parse_error);
        char *msg = nullptr;
        spprintf(&msg, 0,
                 "transliterator_create_from_rules: unable to create ICU transliterator from rules (%s)",
                 ZSTR_VAL(parse_error_str));
        zend_string_release(parse_error_str);
        // The text is built on the heap and freed on the next line, hence the last argument 1;
        // calls that pass a string literal use 0.
        intl_errors_set_custom_msg(&to->err, msg, 1);
        efree(msg);
        // The variable to points into this object, so everything written to to->err has to come
        // before the release. Afterwards the script holds only null and can read the reason from
        // the global record alone.
        zval_ptr_dtor(return_value);
        RETURN_NULL();
    }

    // The record owns utrans from here on, even when setting the id fails. That is why the failure
    // path below releases just the object and does not call utrans_close, unlike the path above.
    transliterator_object_construct(return_value, utrans, &to->err.code);
    if (intl_status_failed(&to->err, "transliterator_create_from_rules: internal constructor call failed")) {
        zval_ptr_dtor(return_value);
        RETURN_NULL();
    }
}

PHP_FUNCTION(transliterator_create_inverse)
{
    zval *object;

    intl_error_reset(nullptr);
    // With "O" the object comes from getThis() in a method call and from the first argument in a
    // procedural call, so the code below serves both forms.
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O", &object, Transliterator_ce_ptr) ==
        FAILURE) {
        intl_args_failed("transliterator_create_inverse: bad arguments");
        RETURN_NULL();
    }
    Transliterator_object *to_orig = Z_INTL_TRANSLITERATOR_P(object);
    // This clears what an earlier call left on the source object. Errors from opening the inverse
    // go to the new object's record, not to this one.
    intl_error_reset(&to_orig->err);
    if (!to_orig->utrans) {
        intl_errors_set(&to_orig->err, U_ILLEGAL_ARGUMENT_ERROR, "Found unconstructed transliterator", 0);
        RETURN_FALSE;
    }

    object_init_ex(return_value, Transliterator_ce_ptr);
    Transliterator_object *to = Z_INTL_TRANSLITERATOR_P(return_value);
    intl_error_reset(&to->err);

    // The inverse is a separate native handle with its own owner; the source object keeps its
    // handle.
    UTransliterator *utrans = utrans_openInverse(to_orig->utrans, &to->err.code);
    if (intl_status_failed(&to->err,
                           "transliterator_create_inverse: could not create inverse ICU transliterator")) {
        if (utrans) {
            utrans_close(utrans);
        }
        zval_ptr_dtor(return_value);
        RETURN_NULL();
    }

    transliterator_object_construct(return_value, utrans, &to->err.code);
    if (intl_status_failed(&to->err, "transliterator_create: internal constructor call failed")) {
        zval_ptr_dtor(return_value);
        RETURN_NULL();
    }
}

PHP_FUNCTION(transliterator_list_ids)
{
    UErrorCode status = U_ZERO_ERROR;

    intl_error_reset(nullptr);
    if (zend_parse_parameters_none() == FAILURE) {
        intl_args_failed("transliterator_list_ids: bad arguments");
        RETURN_FALSE;
    }

    UEnumeration *en = utrans_openIDs(&status);
    intl_error_set_code(nullptr, status);
    if (U_FAILURE(status)) {
        intl_error_set_custom_msg(nullptr,
                                  "transliterator_list_ids: Failed to obtain registered transliterators", 0);
        RETURN_FALSE;
    }

    array_init(return_value);
    const UChar *elem;
    int32_t elem_len;
    // A null element means either the end of the list or a failure. The enumeration and the
    // conversion share one status, so the single check after the loop tells the two apart and also
    // covers the early break.
    while ((elem = uenum_unext(en, &elem_len, &status)) != nullptr) {
        zend_string *el = intl_convert_utf16_to_utf8(elem, elem_len, &status);
        if (!el || U_FAILURE(status)) {
            break;
        }
        // The array takes over the reference to el, so it is not released here.
        add_next_index_str(return_value, el);
    }
    uenum_close(en);

    intl_error_set_code(nullptr, status);
    if (U_FAILURE(status)) {
        // A partly filled list is dropped rather than returned, so a caller gets either the
        // complete list or false.
        zval_ptr_dtor(return_value);
        RETVAL_FALSE;
        intl_error_set_custom_msg(
            nullptr, "transliterator_list_ids: Failed to build array of registered transliterators", 0);
    }
}

namespace
{

// The temporary transliterator of a procedural call by ID, released on every path.
struct temporary_object {
    zval value;
    // An undefined value makes the destructor's release do nothing. This covers method calls,
    // calls that pass an object, and a failed create_transliterator, which leaves the value
    // undefined.
    temporary_object() { ZVAL_UNDEF(&value); }
    ~temporary_object() { zval_ptr_dtor(&value); }
};

} // namespace

PHP_FUNCTION(transliterator_transliterate)
{
    char *str;
    size_t str_len;
    zend_long start = 0;
    zend_long limit = -1;
    zval *object = nullptr;
    temporary_object tmp_object;

    intl_error_reset(nullptr);
    if (!getThis()) {
        zval *arg1;
        if (zend_parse_parameters(ZEND_NUM_ARGS(), "zs|ll", &arg1, &str, &str_len, &start, &limit) ==
            FAILURE) {
            intl_args_failed("transliterator_transliterate: bad arguments");
            RETURN_FALSE;
        }
        // Anything but a Transliterator, including an object of another class, is converted to a
        // string and taken as an ID.
        if (Z_TYPE_P(arg1) == IS_OBJECT && instanceof_function(Z_OBJCE_P(arg1), Transliterator_ce_ptr)) {
            object = arg1;
        } else {
            zend_string *id = zval_get_string(arg1);
            int res = create_transliterator(ZSTR_VAL(id), ZSTR_LEN(id), UTRANS_FORWARD, &tmp_object.value);
            if (res == FAILURE) {
                // No object exists after a failed creation, so the reason is read from the global
                // record.
                zend_string *message = intl_error_get_message(nullptr);
                php_error_docref(nullptr, E_WARNING, "Could not create transliterator with ID \"%s\" (%s)",
                                 ZSTR_VAL(id), ZSTR_VAL(message));
                zend_string_release(message);
                zend_string_release(id);
                RETURN_FALSE;
            }
            zend_string_release(id);
            // This pointer is borrowed from tmp_object, which keeps the transliterator alive until
            // the function returns.
            object = &tmp_object.value;
        }
    } else if (zend_parse_parameters(ZEND_NUM_ARGS(), "s|ll", &str, &str_len, &start, &limit) == FAILURE) {
        intl_args_failed("transliterator_transliterate: bad arguments");
        RETURN_FALSE;
    } else {
        object = getThis();
    }

    if (limit < -1) {
        intl_args_failed(
            "transliterator_transliterate: \"end\" argument should be either non-negative or -1");
        RETURN_FALSE;
    }
    // A limit of -1 stands for the end of the text, so start cannot be compared with it here.
    // Start 3 with limit 2 is refused, while 2 with 2 passes as an empty range.
    if (start < 0 || (limit != -1 && start > limit)) {
        intl_args_failed("transliterator_transliterate: \"start\" argument should be non-negative and not "
                         "bigger than \"end\" (if defined)");
        RETURN_FALSE;
    }

    Transliterator_object *to = Z_INTL_TRANSLITERATOR_P(object);
    intl_error_reset(&to->err);
    if (!to->utrans) {
        intl_errors_set(&to->err, U_ILLEGAL_ARGUMENT_ERROR, "Found unconstructed transliterator", 0);
        RETURN_FALSE;
    }

    UChar *ustr = nullptr;
    int32_t ustr_len = 0;
    intl_convert_utf8_to_utf16(&ustr, &ustr_len, str, str_len, &to->err.code);
    if (intl_status_failed(&to->err, "String conversion of string to UTF-16 failed")) {
        RETURN_FALSE;
    }

    // Offsets count UTF-16 units, not bytes, so this test has to wait for the conversion: "aé" is
    // 3 bytes but 2 units, so start 2 is accepted and 3 is not. It also guarantees that both
    // values fit the int32_t casts below.
    if (start > ustr_len || limit > ustr_len) {
        efree(ustr);
        char *msg = nullptr;
        spprintf(&msg, 0,
                 "transliterator_transliterate: Neither \"start\" nor the \"end\" arguments can exceed "
                 "the number of UTF-16 code units (in this case, %d)",
                 static_cast<int>(ustr_len));
        intl_errors_set(&to->err, U_ILLEGAL_ARGUMENT_ERROR, msg, 1);
        efree(msg);
        RETURN_FALSE;
    }

    int32_t capacity = ustr_len + 1;
    auto *uresult = static_cast<UChar *>(safe_emalloc(static_cast<size_t>(capacity), sizeof(UChar), 0));
    int32_t uresult_len;
    while (true) {
        // ICU works in place and overwrites the text, its length and the limit, so each attempt
        // starts again from the untouched ustr with all three restored.
        memcpy(uresult, ustr, static_cast<size_t>(ustr_len) * sizeof(UChar));
        uresult_len = ustr_len;
        int32_t temp_limit = limit == -1 ? ustr_len : static_cast<int32_t>(limit);
        utrans_transUChars(to->utrans, uresult, &uresult_len, capacity, static_cast<int32_t>(start),
                           &temp_limit, &to->err.code);
        // On overflow uresult_len holds the full length needed. With 3 units of input the capacity
        // is 4; a result of 5 units fails, the capacity becomes 6 and the second attempt has room
        // for the terminator too.
        if (to->err.code == U_BUFFER_OVERFLOW_ERROR) {
            efree(uresult);
            capacity = uresult_len + 1;
            uresult = static_cast<UChar *>(safe_emalloc(static_cast<size_t>(capacity), sizeof(UChar), 0));
            intl_error_reset(&to->err);
            continue;
        }
        // The result filled the buffer exactly, for example 4 units in a capacity of 4. The text
        // is complete, so it needs one more unit of space but no second run. This is a warning,
        // which U_FAILURE does not report, hence the separate test.
        if (to->err.code == U_STRING_NOT_TERMINATED_WARNING) {
            capacity = uresult_len + 1;
            uresult =
                static_cast<UChar *>(safe_erealloc(uresult, static_cast<size_t>(capacity), sizeof(UChar), 0));
            intl_error_reset(&to->err);
            break;
        }
        if (U_FAILURE(to->err.code)) {
            intl_error_set_code(nullptr, to->err.code);
            intl_errors_set_custom_msg(&to->err, "transliterator_transliterate: transliteration failed", 0);
            efree(uresult);
            efree(ustr);
            RETURN_FALSE;
        }
        break;
    }
    efree(ustr);

    // Each way out of the loop leaves capacity above uresult_len, so this write stays inside the
    // buffer.
    uresult[uresult_len] = 0;
    zend_string *u8str = intl_convert_utf16_to_utf8(uresult, uresult_len, &to->err.code);
    efree(uresult);
    if (intl_status_failed(&to->err, "Error converting value to UTF-8")) {
        if (u8str) {
            zend_string_release(u8str);
        }
        RETURN_FALSE;
    }
    RETURN_NEW_STR(u8str);
}

PHP_FUNCTION(transliterator_get_error_code)
{
    zval *object;
    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O", &object, Transliterator_ce_ptr) ==
        FAILURE) {
        intl_args_failed("transliterator_get_error_code: unable to parse input params");
        RETURN_FALSE;
    }
    // The reset above touches the global record only; the code returned is the one kept in the
    // object by its latest operation.
    RETURN_LONG(static_cast<zend_long>(Z_INTL_TRANSLITERATOR_P(object)->err.code));
}

PHP_FUNCTION(transliterator_get_error_message)
{
    zval *object;
    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O", &object, Transliterator_ce_ptr) ==
        FAILURE) {
        intl_args_failed("transliterator_get_error_message: unable to parse input params");
        RETURN_FALSE;
    }
    // The message comes with a reference of its own, which passes to the return value.
    RETURN_STR(intl_error_get_message(&Z_INTL_TRANSLITERATOR_P(object)->err));
}

// The json extension's encoder: one runtime value (and everything it holds) as JSON text
// appended to a smart_str, under the option bits and depth limit of the caller's state.
// Errors are stored in the state; partial output (0x200) writes "null" and goes on.
#include "php_json.h"

#include <cmath>

// Writes a value by recursive descent: php_json_encode_zval picks a writer by type, and
// php_json_encode_array calls it again for each element it writes. All writers append to one
// buffer, and only the string writer takes back text it has already written. The nesting depth and
// the error code travel in the encoder state, while cycles are found through the apply counts that
// a parent raises on a child's table before descending. A SUCCESS return does not prove the
// absence of an error: some paths store a code and carry on, so the error code has to be read as
// well.
static const char digits[] = "0123456789abcdef";

static int php_json_escape_string(smart_str *buf, const char *s, size_t len, int options, int *error_code);
static int php_json_encode_array(smart_str *buf, zval *val, int options, php_json_encode_state *encoder);

// Bytes that the string writer must look at; all others are copied in runs.
static constexpr struct special_bytes {
    // Indexed by unsigned byte. Marked are control characters, every byte from 0x80 up, and the
    // punctuation whose output can depend on an option. A marked byte may still be written as
    // itself, as '<' is without PHP_JSON_HEX_TAG. A byte that gains a case in the string writer's
    // switch must be marked here too, or the run copy passes over it.
    bool table[256];
    constexpr special_bytes() : table()
    {
        for (int c = 0; c < 0x20; c++) {
            table[c] = true;
        }
        for (int c = 0x80; c < 0x100; c++) {
            table[c] = true;
        }
        const char marked[] = "\"\\/<>&'";
        for (const char *c = marked; *c; c++) {
            table[static_cast<unsigned char>(*c)] = true;
        }
    }
} special;

static void php_json_pretty_print_char(smart_str *buf, int options, char c)
{
    if (options & PHP_JSON_PRETTY_PRINT) {
        smart_str_appendc(buf, c);
    }
}

static void php_json_pretty_print_indent(smart_str *buf, int options, php_json_encode_state *encoder)
{
    if (options & PHP_JSON_PRETTY_PRINT) {
        // Four spaces for each open array or object, so at depth 2 a line starts with eight
        // spaces. The caller must have adjusted the depth before calling.
        for (int i = 0; i < encoder->depth; ++i) {
            smart_str_appendl(buf, "    ", 4);
        }
    }
}

static void php_json_encode_long(smart_str *buf, zend_long value)
{
    // Printed backwards from the magnitude as unsigned, so the most negative integer works.
    char num[MAX_LENGTH_OF_LONG + 1];
    char *end = num + sizeof num;
    char *p = end;
    zend_ulong magnitude = value < 0 ? static_cast<zend_ulong>(0) - static_cast<zend_ulong>(value)
                                     : static_cast<zend_ulong>(value);
    // The body runs at least once, so 0 gives "0" and not an empty text. For -120 the digits 0, 2,
    // 1 are stored from the end backwards, and then the sign goes in front.
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) {
        *--p = '-';
    }
    smart_str_appendl(buf, p, static_cast<size_t>(end - p));
}

// Expects a finite number, since JSON has no text for infinity or NaN; both callers test with
// isfinite first.
static void php_json_encode_double(smart_str *buf, int options, double d)
{
    char num[PHP_DOUBLE_MAX_LENGTH];
    php_gcvt(d, static_cast<int>(PG(serialize_precision)), '.', 'e', num);
    size_t len = strlen(num);
    // Keeps a whole-valued double recognisable as a double: 10.0 is printed as "10" and becomes
    // "10.0". A text such as "1.0e+25" already has a point and stays as it is, because ".0" after
    // an exponent would not be a number. The length test leaves room for the two characters and
    // the terminator.
    if ((options & PHP_JSON_PRESERVE_ZERO_FRACTION) && strchr(num, '.') == nullptr &&
        len <= PHP_DOUBLE_MAX_LENGTH - 6) {
        num[len++] = '.';
        num[len++] = '0';
        num[len] = '\0';
    }
    smart_str_appendl(buf, num, len);
}

// Takes one UTF-16 unit, at most 0xFFFF; higher bits would be dropped by the masks. The extension
// already counts the six bytes in the buffer's length, so all six must be filled in.
static void php_json_append_unicode_escape(smart_str *buf, unsigned int us)
{
    char *out = smart_str_extend(buf, 6);
    out[0] = '\\';
    out[1] = 'u';
    out[2] = digits[(us >> 12) & 0xf];
    out[3] = digits[(us >> 8) & 0xf];
    out[4] = digits[(us >> 4) & 0xf];
    out[5] = digits[us & 0xf];
}

// Writes a quoted string, or a bare number under PHP_JSON_NUMERIC_CHECK. On invalid UTF-8 it
// stores the error, leaves none of the string's own text in the buffer, and returns FAILURE, with
// "null" in its place under partial output.
static int php_json_escape_string(smart_str *buf, const char *s, size_t len, int options, int *error_code)
{
    // Must come before the numeric check, which reads the first byte.
    if (len == 0) {
        smart_str_appendl(buf, "\"\"", 2);
        return SUCCESS;
    }

    // A cheap filter before the full parse: digits, signs, the decimal point and leading white
    // space all sort at or below '9', so a text starting with a letter skips the parse.
    if ((options & PHP_JSON_NUMERIC_CHECK) && s[0] <= '9') {
        zend_long lval;
        double dval;
        zend_uchar type = _is_numeric_string_ex(s, len, &lval, &dval, 0, nullptr);
        if (type == IS_LONG) {
            php_json_encode_long(buf, lval);
            return SUCCESS;
        }
        // A text like "1e999" overflows to infinity, which has no JSON number, so it falls through
        // and is written as a quoted string.
        if (type == IS_DOUBLE && std::isfinite(dval)) {
            php_json_encode_double(buf, options, dval);
            return SUCCESS;
        }
    }

    const auto *bytes = reinterpret_cast<const unsigned char *>(s);
    int status;
    if (options & PHP_JSON_UNESCAPED_UNICODE) {
        // Validated first, so nothing of a bad string reaches the buffer.
        size_t pos = 0;
        // ASCII bytes are stepped over without a decoder call. Once this loop has passed, the main
        // loop may copy multibyte sequences without checking them again.
        while (pos < len) {
            if (bytes[pos] < 0x80) {
                pos++;
                continue;
            }
            php_next_utf8_char(bytes, len, &pos, &status);
            if (status != SUCCESS) {
                *error_code = PHP_JSON_ERROR_UTF8;
                if (options & PHP_JSON_PARTIAL_OUTPUT_ON_ERROR) {
                    smart_str_appendl(buf, "null", 4);
                }
                return FAILURE;
            }
        }
    }

    // Reserves the text plus its two quotes; escapes may still grow the buffer later. It also
    // makes sure buf->s exists before its length is read on the next line, which matters when this
    // string is the first thing written.
    smart_str_alloc(buf, len + 2, 0);
    // Taken before the opening quote, so going back to it removes the quote together with
    // everything written for this string.
    size_t checkpoint = ZSTR_LEN(buf->s);
    smart_str_appendc(buf, '"');

    size_t pos = 0;
    while (pos < len) {
        size_t run = pos;
        while (run < len && !special.table[bytes[run]]) {
            run++;
        }
        if (run > pos) {
            smart_str_appendl(buf, s + pos, run - pos);
            pos = run;
            // The string ended inside the run; going on would read a byte beyond its length.
            if (pos == len) {
                break;
            }
        }
        unsigned int us = bytes[pos];
        // With unescaped Unicode only 0xE2 needs decoding, because U+2028 and U+2029 are encoded
        // as E2 80 A8 and E2 80 A9. Other high bytes, such as the C3 A9 of "é", go one at a time
        // through the default case.
        if (us >= 0x80 && (!(options & PHP_JSON_UNESCAPED_UNICODE) || us == 0xE2)) {
            size_t start = pos;
            us = php_next_utf8_char(bytes, len, &pos, &status);
            if (status != SUCCESS) {
                ZSTR_LEN(buf->s) = checkpoint;
                *error_code = PHP_JSON_ERROR_UTF8;
                if (options & PHP_JSON_PARTIAL_OUTPUT_ON_ERROR) {
                    smart_str_appendl(buf, "null", 4);
                }
                return FAILURE;
            }
            // Other characters that start with 0xE2, such as the euro sign (E2 82 AC), are copied
            // whole from their start. The two line separators are escaped unless the option allows
            // them, since older JavaScript does not accept them raw inside string literals.
            if (options & PHP_JSON_UNESCAPED_UNICODE) {
                if ((options & PHP_JSON_UNESCAPED_LINE_TERMINATORS) || (us != 0x2028 && us != 0x2029)) {
                    smart_str_appendl(buf, s + start, pos - start);
                } else {
                    php_json_append_unicode_escape(buf, us);
                }
                continue;
            }
            if (us >= 0x10000) {
                us -= 0x10000;
                php_json_append_unicode_escape(buf, 0xD800 | (us >> 10));
                us = 0xDC00 | (us & 0x3FF);
            }
            php_json_append_unicode_escape(buf, us);
            continue;
        }
        // Only single bytes get here; the decoder has already moved pos in the branch above.
        pos++;
        switch (us) {
        case '"':
            if (options & PHP_JSON_HEX_QUOT) {
                smart_str_appendl(buf, "\\u0022", 6);
            } else {
                smart_str_appendl(buf, "\\\"", 2);
            }
            break;
        case '\\':
            smart_str_appendl(buf, "\\\\", 2);
            break;
        case '/':
            if (options & PHP_JSON_UNESCAPED_SLASHES) {
                smart_str_appendc(buf, '/');
            } else {
                smart_str_appendl(buf, "\\/", 2);
            }
            break;
        case '\b':
            smart_str_appendl(buf, "\\b", 2);
            break;
        case '\f':
            smart_str_appendl(buf, "\\f", 2);
            break;
        case '\n':
            smart_str_appendl(buf, "\\n", 2);
            break;
        case '\r':
            smart_str_appendl(buf, "\\r", 2);
            break;
        case '\t':
            smart_str_appendl(buf, "\\t", 2);
            break;
        case '<':
            if (options & PHP_JSON_HEX_TAG) {
                smart_str_appendl(buf, "\\u003C", 6);
            } else {
                smart_str_appendc(buf, '<');
            }
            break;
        case '>':
            if (options & PHP_JSON_HEX_TAG) {
                smart_str_appendl(buf, "\\u003E", 6);
            } else {
                smart_str_appendc(buf, '>');
            }
            break;
        case '&':
            if (options & PHP_JSON_HEX_AMP) {
                smart_str_appendl(buf, "\\u0026", 6);
            } else {
                smart_str_appendc(buf, '&');
            }
            break;
        case '\'':
            if (options & PHP_JSON_HEX_APOS) {
                smart_str_appendl(buf, "\\u0027", 6);
            } else {
                smart_str_appendc(buf, '\'');
            }
            break;
        default:
            if (us >= 0x80) {
                smart_str_appendc(buf, static_cast<char>(us)); // under 0x100, already validated
            } else {
                char *out = smart_str_extend(buf, 6);
                memcpy(out, "\\u00", 4);
                out[4] = digits[(us >> 4) & 0xf];
                out[5] = digits[us & 0xf];
            }
            break;
        }
    }
    smart_str_appendc(buf, '"');
    return SUCCESS;
}

// Gives nullptr for an object whose handlers have no get_properties; such an object is then
// written as {}.
static HashTable *php_json_object_properties(zval *val)
{
    return Z_OBJ_HT_P(val)->get_properties ? Z_OBJ_HT_P(val)->get_properties(val) : nullptr;
}

// Returns 0 for a list, written with [ ], and 1 for anything that needs keys. An empty array
// counts as a list.
static int php_json_determine_array_type(HashTable *myht)
{
    // A packed table without holes has the keys 0 to n-1 in order by construction, so the scan is
    // needed only for other layouts.
    if (!myht || zend_hash_num_elements(myht) == 0 || (HT_IS_PACKED(myht) && HT_IS_WITHOUT_HOLES(myht))) {
        return 0; // a list
    }
    zend_ulong index = 0;
    for (uint32_t i = 0; i < myht->nNumUsed; i++) {
        Bucket *p = myht->arData + i;
        if (Z_TYPE(p->val) == IS_UNDEF) {
            continue;
        }
        // Order matters as well as the set of keys: 0, 2 fails at the second element, where 1 is
        // expected, and 1, 0 fails at the first.
        if (p->key || p->h != index) {
            return 1;
        }
        index++;
    }
    return 0;
}

// Writes arrays and object properties alike. Objects always get braces, while an array gets them
// when its keys are not 0, 1, 2 and so on or when PHP_JSON_FORCE_OBJECT is set.
static int php_json_encode_array(smart_str *buf, zval *val, int options, php_json_encode_state *encoder)
{
    HashTable *myht;
    int r;
    if (Z_TYPE_P(val) == IS_ARRAY) {
        myht = Z_ARRVAL_P(val);
        r = (options & PHP_JSON_FORCE_OBJECT) ? 1 : php_json_determine_array_type(myht);
    } else {
        myht = php_json_object_properties(val);
        r = 1;
    }

    // The parent has already raised this table's count once, so 1 is normal and 2 means the table
    // is open further up as well. The outermost table is not raised by anyone, so when it holds
    // itself it is written one level deeper before the cycle is reported.
    if (myht && ZEND_HASH_GET_APPLY_COUNT(myht) > 1) {
        encoder->error_code = PHP_JSON_ERROR_RECURSION;
        smart_str_appendl(buf, "null", 4);
        return FAILURE;
    }

    smart_str_appendc(buf, r == 0 ? '[' : '{');
    ++encoder->depth;

    // Set by the first element written, not by position, because undefined slots and hidden
    // properties are skipped and must not leave a stray comma.
    bool need_comma = false;
    if (myht && zend_hash_num_elements(myht) > 0) {
        for (uint32_t i = 0; i < myht->nNumUsed; i++) {
            Bucket *p = myht->arData + i;
            zval *data = &p->val;
            if (Z_TYPE_P(data) == IS_UNDEF) {
                continue;
            }
            // Declared properties appear in an object's table as pointers to their slots; an
            // undefined slot is a property that has been unset, and it is left out.
            if (Z_TYPE_P(data) == IS_INDIRECT) {
                data = Z_INDIRECT_P(data);
                if (Z_TYPE_P(data) == IS_UNDEF) {
                    continue;
                }
            }
            ZVAL_DEREF(data);

            HashTable *tmp_ht = nullptr;
            if (Z_TYPE_P(data) == IS_ARRAY) {
                tmp_ht = Z_ARRVAL_P(data);
            } else if (Z_TYPE_P(data) == IS_OBJECT) {
                tmp_ht = php_json_object_properties(data);
            }
            bool raised = false;
            // Tables without apply protection must not have their count changed. The flag
            // remembers what was done here, so that every way out of this iteration lowers the
            // count exactly when it was raised; a count left high would make a later visit look
            // like a cycle.
            if (tmp_ht && ZEND_HASH_APPLY_PROTECTION(tmp_ht)) {
                ZEND_HASH_INC_APPLY_COUNT(tmp_ht);
                raised = true;
            }

            if (r == 0) {
                if (need_comma) {
                    smart_str_appendc(buf, ',');
                }
                need_comma = true;
                php_json_pretty_print_char(buf, options, '\n');
                php_json_pretty_print_indent(buf, options, encoder);
            } else if (p->key) {
                if (ZSTR_LEN(p->key) > 0 && ZSTR_VAL(p->key)[0] == '\0' && Z_TYPE_P(val) == IS_OBJECT) {
                    // A non-public property name.
                    if (raised) {
                        ZEND_HASH_DEC_APPLY_COUNT(tmp_ht);
                    }
                    continue;
                }
                if (need_comma) {
                    smart_str_appendc(buf, ',');
                }
                need_comma = true;
                php_json_pretty_print_char(buf, options, '\n');
                php_json_pretty_print_indent(buf, options, encoder);
                // A key that fails leaves its error code and nothing in the buffer; under
                // partial output it stands as "" so the text stays JSON (a bare null, as in
                // {null:1}, would not be).
                if (php_json_escape_string(buf, ZSTR_VAL(p->key), ZSTR_LEN(p->key),
                                           options &
                                               ~(PHP_JSON_NUMERIC_CHECK | PHP_JSON_PARTIAL_OUTPUT_ON_ERROR),
                                           &encoder->error_code) == FAILURE &&
                    (options & PHP_JSON_PARTIAL_OUTPUT_ON_ERROR)) {
                    smart_str_appendl(buf, "\"\"", 2);
                }
                smart_str_appendc(buf, ':');
                php_json_pretty_print_char(buf, options, ' ');
            } else {
                if (need_comma) {
                    smart_str_appendc(buf, ',');
                }
                need_comma = true;
                php_json_pretty_print_char(buf, options, '\n');
                php_json_pretty_print_indent(buf, options, encoder);
                smart_str_appendc(buf, '"');
                // The table stores integer keys as unsigned; the cast brings back the sign, so key
                // -5 reads "-5".
                php_json_encode_long(buf, static_cast<zend_long>(p->h));
                smart_str_appendc(buf, '"');
                smart_str_appendc(buf, ':');
                php_json_pretty_print_char(buf, options, ' ');
            }

            // Under partial output the failed element has already left a "null" behind, so the
            // loop can go on and the text stays well formed.
            if (php_json_encode_zval(buf, data, options, encoder) == FAILURE &&
                !(options & PHP_JSON_PARTIAL_OUTPUT_ON_ERROR)) {
                if (raised) {
                    ZEND_HASH_DEC_APPLY_COUNT(tmp_ht);
                }
                return FAILURE;
            }
            if (raised) {
                ZEND_HASH_DEC_APPLY_COUNT(tmp_ht);
            }
        }
    }

    // Tested after the elements, with this level still counted, so empty arrays count too. With a
    // limit of 1, [[]] fails when the inner array reaches depth 2. Partial output stores the error
    // but keeps the text in full.
    if (encoder->depth > encoder->max_depth) {
        encoder->error_code = PHP_JSON_ERROR_DEPTH;
        if (!(options & PHP_JSON_PARTIAL_OUTPUT_ON_ERROR)) {
            return FAILURE;
        }
    }
    // Lowered before the closing bracket is indented, which lines it up with the line that opened
    // it.
    --encoder->depth;

    // Nothing was written between the brackets otherwise, so an empty value stays [] or {} even
    // when pretty printing.
    if (need_comma) {
        php_json_pretty_print_char(buf, options, '\n');
        php_json_pretty_print_indent(buf, options, encoder);
    }
    smart_str_appendc(buf, r == 0 ? ']' : '}');
    return SUCCESS;
}

// Encodes whatever jsonSerialize() returns in place of the object. The method name is a string
// allocated here, so each return after the call has to release it.
static int php_json_encode_serializable_object(smart_str *buf, zval *val, int options,
                                               php_json_encode_state *encoder)
{
    zend_class_entry *ce = Z_OBJCE_P(val);
    HashTable *myht = php_json_object_properties(val);
    // Checked before calling the method, which stops an object whose jsonSerialize() returns an
    // array holding that same object from being called again without end.
    if (myht && ZEND_HASH_GET_APPLY_COUNT(myht) > 1) {
        encoder->error_code = PHP_JSON_ERROR_RECURSION;
        if (options & PHP_JSON_PARTIAL_OUTPUT_ON_ERROR) {
            smart_str_appendl(buf, "null", 4);
        }
        return FAILURE;
    }

    zval fname;
    zval retval;
    ZVAL_STRINGL(&fname, "jsonSerialize", sizeof("jsonSerialize") - 1);
    if (call_user_function_ex(EG(function_table), val, &fname, &retval, 0, nullptr, 1, nullptr) == FAILURE ||
        Z_TYPE(retval) == IS_UNDEF) {
        // An exception that is already pending is kept; a new one is thrown only when the call
        // failed without leaving any.
        if (!EG(exception)) {
            zend_throw_exception_ex(nullptr, 0, "Failed calling %s::jsonSerialize()", ZSTR_VAL(ce->name));
        }
        zval_ptr_dtor(&fname);
        if (options & PHP_JSON_PARTIAL_OUTPUT_ON_ERROR) {
            smart_str_appendl(buf, "null", 4);
        }
        return FAILURE;
    }

    if (EG(exception)) {
        // The method threw: its exception reaches the script unchanged.
        zval_ptr_dtor(&retval);
        zval_ptr_dtor(&fname);
        if (options & PHP_JSON_PARTIAL_OUTPUT_ON_ERROR) {
            smart_str_appendl(buf, "null", 4);
        }
        return FAILURE;
    }

    int return_code;
    // A method that returns its own object asks for its plain properties. Going through
    // php_json_encode_zval would call jsonSerialize() on it again, and so on forever.
    if (Z_TYPE(retval) == IS_OBJECT && Z_OBJ(retval) == Z_OBJ_P(val)) {
        return_code = php_json_encode_array(buf, &retval, options, encoder);
    } else {
        return_code = php_json_encode_zval(buf, &retval, options, encoder);
    }
    zval_ptr_dtor(&retval);
    zval_ptr_dtor(&fname);
    return return_code;
}

PHP_JSON_API int php_json_encode_zval(smart_str *buf, zval *val, int options, php_json_encode_state *encoder)
{
again:
    switch (Z_TYPE_P(val)) {
    case IS_NULL:
        smart_str_appendl(buf, "null", 4);
        break;
    case IS_TRUE:
        smart_str_appendl(buf, "true", 4);
        break;
    case IS_FALSE:
        smart_str_appendl(buf, "false", 5);
        break;
    case IS_LONG:
        php_json_encode_long(buf, Z_LVAL_P(val));
        break;
    case IS_DOUBLE:
        if (std::isfinite(Z_DVAL_P(val))) {
            php_json_encode_double(buf, options, Z_DVAL_P(val));
        } else {
            // Stores the error but still writes 0 and returns SUCCESS, so the surrounding arrays
            // are finished with or without partial output; only the error code tells the caller.
            encoder->error_code = PHP_JSON_ERROR_INF_OR_NAN;
            smart_str_appendc(buf, '0');
        }
        break;
    case IS_STRING:
        return php_json_escape_string(buf, Z_STRVAL_P(val), Z_STRLEN_P(val), options, &encoder->error_code);
    case IS_OBJECT:
        if (instanceof_function(Z_OBJCE_P(val), php_json_serializable_ce)) {
            return php_json_encode_serializable_object(buf, val, options, encoder);
        }
        return php_json_encode_array(buf, val, options, encoder);
    case IS_ARRAY:
        return php_json_encode_array(buf, val, options, encoder);
    case IS_REFERENCE:
        // The referenced value is handled by the same switch without a further call.
        val = Z_REFVAL_P(val);
        goto again;
    // Types with no JSON form, such as resources, end here.
    default:
        encoder->error_code = PHP_JSON_ERROR_UNSUPPORTED_TYPE;
        if (options & PHP_JSON_PARTIAL_OUTPUT_ON_ERROR) {
            smart_str_appendl(buf, "null", 4);
        }
        return FAILURE;
    }
    return SUCCESS;
}

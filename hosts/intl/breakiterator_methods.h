// The runtime's method handlers of IntlBreakIterator and its subclasses, which the extension's
// method tables name: factories, text, moves, locale, parts iterator, rules and error accessors.
#pragma once

#include "intl_engine.h"

// Declares the handlers with C linkage, so that the method tables can refer to them by unmangled
// names. The factories return a new object, while the other handlers work on the called one, which
// needs its native iterator except in the constructors and the two error accessors. The rbbi_ and
// cpbi_ handlers cast that iterator unchecked and so belong only in the tables of their own
// subclasses.
BEGIN_EXTERN_C()
ZEND_API PHP_METHOD(BreakIterator, __construct);
ZEND_API PHP_FUNCTION(breakiter_create_word_instance);
ZEND_API PHP_FUNCTION(breakiter_create_line_instance);
ZEND_API PHP_FUNCTION(breakiter_create_character_instance);
ZEND_API PHP_FUNCTION(breakiter_create_sentence_instance);
ZEND_API PHP_FUNCTION(breakiter_create_title_instance);
ZEND_API PHP_FUNCTION(breakiter_create_code_point_instance);
ZEND_API PHP_FUNCTION(breakiter_get_text);
ZEND_API PHP_FUNCTION(breakiter_set_text);
ZEND_API PHP_FUNCTION(breakiter_first);
ZEND_API PHP_FUNCTION(breakiter_last);
ZEND_API PHP_FUNCTION(breakiter_previous);
ZEND_API PHP_FUNCTION(breakiter_next);
ZEND_API PHP_FUNCTION(breakiter_current);
ZEND_API PHP_FUNCTION(breakiter_following);
ZEND_API PHP_FUNCTION(breakiter_preceding);
ZEND_API PHP_FUNCTION(breakiter_is_boundary);
ZEND_API PHP_FUNCTION(breakiter_get_locale);
ZEND_API PHP_FUNCTION(breakiter_get_parts_iterator);
ZEND_API PHP_FUNCTION(breakiter_get_error_code);
ZEND_API PHP_FUNCTION(breakiter_get_error_message);

// Fills an object the engine has already made, and refuses one that has its iterator.
ZEND_API PHP_METHOD(IntlRuleBasedBreakIterator, __construct);
ZEND_API PHP_FUNCTION(rbbi_get_rules);
ZEND_API PHP_FUNCTION(rbbi_get_rule_status);
ZEND_API PHP_FUNCTION(rbbi_get_rule_status_vec);
ZEND_API PHP_FUNCTION(rbbi_get_binary_rules);

ZEND_API PHP_FUNCTION(cpbi_get_last_code_point);
END_EXTERN_C()

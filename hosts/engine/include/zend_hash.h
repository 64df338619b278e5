/* Ordered hash tables with integer and string keys: insertion order is kept, deletion
 * leaves a hole so positions held by walks stay valid, and holes are squeezed out only
 * when the table grows and no walk holds a position. */
#ifndef ZEND_HASH_H
#define ZEND_HASH_H

#include "zend_string.h"

#define HASH_KEY_IS_STRING 1
#define HASH_KEY_IS_LONG 2
#define HASH_KEY_NON_EXISTENT 3

/* The modes are separate bits and can be joined: HASH_UPDATE | HASH_UPDATE_INDIRECT is 1 | 4 = 5,
   and HASH_ADD | HASH_ADD_NEXT is 2 | 16 = 18. */
#define HASH_UPDATE (1 << 0)
#define HASH_ADD (1 << 1)
#define HASH_UPDATE_INDIRECT (1 << 2)
#define HASH_ADD_NEW (1 << 3)
#define HASH_ADD_NEXT (1 << 4)

#define HASH_FLAG_PERSISTENT (1 << 0)
#define HASH_FLAG_APPLY_PROTECTION (1 << 1)
#define HASH_FLAG_PACKED (1 << 2)
#define HASH_FLAG_INITIALIZED (1 << 3)
#define HASH_FLAG_STATIC_KEYS (1 << 4)

/* All 32 bits set, 4294967295, so it cannot be mistaken for a slot number of a real table. */
#define HT_INVALID_IDX ((uint32_t)-1)
#define HT_MIN_SIZE 8

#define HT_IS_PACKED(ht) (((ht)->u.flags & HASH_FLAG_PACKED) != 0)
/* nNumUsed counts slots up to the last one written, holes included, while nNumOfElements counts
   live entries. With 5 slots used and 4 live entries there is one hole, and a walk over arData
   must skip IS_UNDEF. */
#define HT_IS_WITHOUT_HOLES(ht) ((ht)->nNumUsed == (ht)->nNumOfElements)
/* Either bit is enough (mask 4 | 16 = 20), so a packed table answers yes even when the static-keys
   bit is clear. */
#define HT_HAS_STATIC_KEYS_ONLY(ht) (((ht)->u.flags & (HASH_FLAG_PACKED | HASH_FLAG_STATIC_KEYS)) != 0)

/* The recursion counter that walks over nested arrays raise and lower. */
#define ZEND_HASH_GET_APPLY_COUNT(ht) ((ht)->u.v.nApplyCount)
/* Postfix, so the expression yields the count before the change. Each raise needs a matching lower
   on every way out of the walk, or a later walk takes the table for one already being visited. */
#define ZEND_HASH_INC_APPLY_COUNT(ht) ((ht)->u.v.nApplyCount++)
#define ZEND_HASH_DEC_APPLY_COUNT(ht) ((ht)->u.v.nApplyCount--)
/* Yields the masked bit, 2 when set and not 1, so test it against zero. */
#define ZEND_HASH_APPLY_PROTECTION(ht) ((ht)->u.v.flags & HASH_FLAG_APPLY_PROTECTION)

/* Results of an apply callback. Zero keeps the entry and goes on; the other two are bits, so
   REMOVE | STOP (3) deletes the entry and ends the walk. */
#define ZEND_HASH_APPLY_KEEP 0
#define ZEND_HASH_APPLY_REMOVE (1 << 0)
#define ZEND_HASH_APPLY_STOP (1 << 1)

typedef struct _zend_hash_key {
    zend_ulong h;
    zend_string *key;
} zend_hash_key;

typedef int (*apply_func_t)(zval *pDest);
typedef int (*apply_func_arg_t)(zval *pDest, void *argument);
typedef zend_bool (*merge_checker_func_t)(HashTable *target_ht, zval *source_data, zend_hash_key *hash_key,
                                          void *pParam);

BEGIN_EXTERN_C()
ZEND_API void _zend_hash_init(HashTable *ht, uint32_t nSize, dtor_func_t pDestructor, zend_bool persistent);
ZEND_API void _zend_hash_init_ex(HashTable *ht, uint32_t nSize, dtor_func_t pDestructor, zend_bool persistent,
                                 zend_bool bApplyProtection);
ZEND_API void zend_hash_destroy(HashTable *ht);
ZEND_API void zend_array_destroy(HashTable *ht);
ZEND_API HashTable *_zend_new_array(uint32_t size);
ZEND_API HashTable *zend_array_dup(HashTable *source);
ZEND_API void zend_hash_copy(HashTable *target, HashTable *source, copy_ctor_func_t pCopyConstructor);

/* The returned pointer addresses the slot inside arData. A later insert may grow the table and
   move the slots, so do not hold the pointer across inserts. */
zval *zend_hash_add_or_update(HashTable *ht, zend_string *key, zval *pData, uint32_t flag);
zval *zend_hash_update(HashTable *ht, zend_string *key, zval *pData);
/* When the slot holds IS_INDIRECT, the value is written to the variable it points at, the same
   step the _IND walks take when reading. */
zval *zend_hash_update_ind(HashTable *ht, zend_string *key, zval *pData);
/* Returns NULL and leaves the table as it was when the key is already present, which is how
   callers detect duplicates. */
zval *zend_hash_add(HashTable *ht, zend_string *key, zval *pData);
zval *zend_hash_str_add_or_update(HashTable *ht, const char *key, size_t len, zval *pData, uint32_t flag);
/* The length excludes the terminator: for "abc" pass 3. A wrong length makes a different key. */
ZEND_API zval *zend_hash_str_update(HashTable *ht, const char *key, size_t len, zval *pData);
zval *zend_hash_index_add_or_update(HashTable *ht, zend_ulong h, zval *pData, uint32_t flag);
zval *zend_hash_index_add(HashTable *ht, zend_ulong h, zval *pData);
ZEND_API zval *zend_hash_index_update(HashTable *ht, zend_ulong h, zval *pData);
/* Uses nNextFreeElement as the key, so after key 7 the next is 8. Deleting entries does not lower
   that number, and NULL comes back when no further integer key is available. */
ZEND_API zval *zend_hash_next_index_insert(HashTable *ht, zval *pData);

int zend_hash_del(HashTable *ht, zend_string *key);
ZEND_API int zend_hash_index_del(HashTable *ht, zend_ulong h);
/* Takes a bucket already found, sparing a lookup; p must point into this table's own arData. */
void zend_hash_del_bucket(HashTable *ht, Bucket *p);

/* Matches the string exactly: "12" does not find integer key 12. Use the zend_symtable_ functions
   when the key comes from a script. */
zval *zend_hash_find(const HashTable *ht, zend_string *key);
ZEND_API zval *zend_hash_str_find(const HashTable *ht, const char *key, size_t len);
ZEND_API zval *zend_hash_index_find(const HashTable *ht, zend_ulong h);
zend_bool zend_hash_exists(const HashTable *ht, zend_string *key);

/* Walk positions; the _ex forms take the position, the others use the table's own. */
HashPosition zend_hash_get_current_pos(const HashTable *ht);
/* The macros without _ex pass &ht->nInternalPointer and so move a cursor shared by all users of
   the table. A nested walk over the same table needs its own HashPosition. */
ZEND_API void zend_hash_internal_pointer_reset_ex(HashTable *ht, HashPosition *pos);
ZEND_API int zend_hash_move_forward_ex(HashTable *ht, HashPosition *pos);
ZEND_API void zend_hash_get_current_key_zval_ex(const HashTable *ht, zval *key, HashPosition *pos);
ZEND_API zval *zend_hash_get_current_data_ex(HashTable *ht, HashPosition *pos);

/* Positions registered with the table survive the squeezing of holes. */
ZEND_API uint32_t zend_hash_iterator_add(HashTable *ht, HashPosition pos);
ZEND_API HashPosition zend_hash_iterator_pos(uint32_t idx, HashTable *ht);
/* Each zend_hash_iterator_add needs one such call; idx must not be used afterwards, since its slot
   may be handed out again. */
ZEND_API void zend_hash_iterator_del(uint32_t idx);
ZEND_API void zend_hash_iterator_set_pos(uint32_t idx, HashPosition pos);

ZEND_API int zend_hash_sort_ex(HashTable *ht, sort_func_t sort_func, compare_func_t compare_func,
                               zend_bool renumber);
ZEND_API void zend_qsort(void *base, size_t nmemb, size_t siz, compare_func_t cmp, swap_func_t swp);
ZEND_API void zend_sort(void *base, size_t nmemb, size_t siz, compare_func_t cmp, swap_func_t swp);
int zend_hash_compare(HashTable *ht1, HashTable *ht2, compare_func_t compar, zend_bool ordered);

ZEND_API zend_bool _zend_handle_numeric_str_ex(const char *key, size_t length, zend_ulong *idx);
ZEND_API zval *zend_symtable_update(HashTable *ht, zend_string *key, zval *pData);
zval *zend_symtable_str_update(HashTable *ht, const char *str, size_t len, zval *pData);
ZEND_API zval *zend_symtable_find(const HashTable *ht, zend_string *key);
ZEND_API int zend_symtable_del(HashTable *ht, zend_string *key);
ZEND_API void *zend_hash_str_update_ptr(HashTable *ht, const char *str, size_t len, void *pData);
void *zend_hash_add_ptr(HashTable *ht, zend_string *key, void *pData);
void *zend_hash_update_ptr(HashTable *ht, zend_string *key, void *pData);
void *zend_hash_find_ptr(const HashTable *ht, zend_string *key);
ZEND_API void *zend_hash_str_find_ptr(const HashTable *ht, const char *str, size_t len);
END_EXTERN_C()

#define zend_hash_init(ht, nSize, pHashFunction, pDestructor, persistent)                                    \
    _zend_hash_init((ht), (nSize), (pDestructor), (persistent))
#define zend_hash_init_ex(ht, nSize, pHashFunction, pDestructor, persistent, bApplyProtection)               \
    _zend_hash_init_ex((ht), (nSize), (pDestructor), (persistent), (bApplyProtection))
#define zend_new_array(size) _zend_new_array(size)
#define zend_hash_sort(ht, compare_func, renumber)                                                           \
    zend_hash_sort_ex((ht), zend_qsort, (compare_func), (renumber))
#define zend_hash_num_elements(ht) (ht)->nNumOfElements
#define zend_hash_next_free_element(ht) (ht)->nNextFreeElement
#define ZEND_HANDLE_NUMERIC_STR(key, length, idx) _zend_handle_numeric_str_ex((key), (length), &(idx))

#define zend_hash_move_forward(ht) zend_hash_move_forward_ex(ht, &(ht)->nInternalPointer)
#define zend_hash_get_current_key_zval(ht, key)                                                              \
    zend_hash_get_current_key_zval_ex(ht, key, &(ht)->nInternalPointer)
#define zend_hash_get_current_data(ht) zend_hash_get_current_data_ex(ht, &(ht)->nInternalPointer)
#define zend_hash_internal_pointer_reset(ht) zend_hash_internal_pointer_reset_ex(ht, &(ht)->nInternalPointer)

#ifdef __cplusplus
#define ZEND_HASH_PTR_CAST(var, expr) static_cast<decltype(var)>(expr)
#else
#define ZEND_HASH_PTR_CAST(var, expr) (expr)
#endif

#define ZEND_HASH_FOREACH(_ht, indirect)                                                                     \
    do {                                                                                                     \
        HashTable *__ht = (_ht);                                                                             \
        Bucket *_p = __ht->arData;                                                                           \
        Bucket *_end = _p + __ht->nNumUsed;                                                                  \
        for (; _p != _end; _p++) {                                                                           \
            zval *_z = &_p->val;                                                                             \
            if (indirect && Z_TYPE_P(_z) == IS_INDIRECT) {                                                   \
                _z = Z_INDIRECT_P(_z);                                                                       \
            }                                                                                                \
            if (UNEXPECTED(Z_TYPE_P(_z) == IS_UNDEF)) continue;
#define ZEND_HASH_REVERSE_FOREACH(_ht, indirect)                                                             \
    do {                                                                                                     \
        HashTable *__ht = (_ht);                                                                             \
        uint32_t _idx;                                                                                       \
        for (_idx = __ht->nNumUsed; _idx > 0; _idx--) {                                                      \
            Bucket *_p = __ht->arData + _idx - 1;                                                            \
            zval *_z = &_p->val;                                                                             \
            if (indirect && Z_TYPE_P(_z) == IS_INDIRECT) {                                                   \
                _z = Z_INDIRECT_P(_z);                                                                       \
            }                                                                                                \
            if (UNEXPECTED(Z_TYPE_P(_z) == IS_UNDEF)) continue;
#define ZEND_HASH_FOREACH_END()                                                                              \
    }                                                                                                        \
    }                                                                                                        \
    while (0)
#define ZEND_HASH_FOREACH_END_DEL() ZEND_HASH_FOREACH_END()

#define ZEND_HASH_FOREACH_BUCKET(ht, _bucket)                                                                \
    ZEND_HASH_FOREACH(ht, 0);                                                                                \
    _bucket = _p;
#define ZEND_HASH_FOREACH_VAL(ht, _val)                                                                      \
    ZEND_HASH_FOREACH(ht, 0);                                                                                \
    _val = _z;
#define ZEND_HASH_FOREACH_VAL_IND(ht, _val)                                                                  \
    ZEND_HASH_FOREACH(ht, 1);                                                                                \
    _val = _z;
#define ZEND_HASH_FOREACH_PTR(ht, _ptr)                                                                      \
    ZEND_HASH_FOREACH(ht, 0);                                                                                \
    _ptr = ZEND_HASH_PTR_CAST(_ptr, Z_PTR_P(_z));
#define ZEND_HASH_FOREACH_NUM_KEY(ht, _h)                                                                    \
    ZEND_HASH_FOREACH(ht, 0);                                                                                \
    _h = _p->h;
#define ZEND_HASH_FOREACH_STR_KEY(ht, _key)                                                                  \
    ZEND_HASH_FOREACH(ht, 0);                                                                                \
    _key = _p->key;
#define ZEND_HASH_FOREACH_KEY(ht, _h, _key)                                                                  \
    ZEND_HASH_FOREACH(ht, 0);                                                                                \
    _h = _p->h;                                                                                              \
    _key = _p->key;
#define ZEND_HASH_FOREACH_NUM_KEY_VAL(ht, _h, _val)                                                          \
    ZEND_HASH_FOREACH(ht, 0);                                                                                \
    _h = _p->h;                                                                                              \
    _val = _z;
#define ZEND_HASH_FOREACH_STR_KEY_VAL(ht, _key, _val)                                                        \
    ZEND_HASH_FOREACH(ht, 0);                                                                                \
    _key = _p->key;                                                                                          \
    _val = _z;
#define ZEND_HASH_FOREACH_KEY_VAL(ht, _h, _key, _val)                                                        \
    ZEND_HASH_FOREACH(ht, 0);                                                                                \
    _h = _p->h;                                                                                              \
    _key = _p->key;                                                                                          \
    _val = _z;
#define ZEND_HASH_FOREACH_STR_KEY_VAL_IND(ht, _key, _val)                                                    \
    ZEND_HASH_FOREACH(ht, 1);                                                                                \
    _key = _p->key;                                                                                          \
    _val = _z;
#define ZEND_HASH_FOREACH_KEY_VAL_IND(ht, _h, _key, _val)                                                    \
    ZEND_HASH_FOREACH(ht, 1);                                                                                \
    _h = _p->h;                                                                                              \
    _key = _p->key;                                                                                          \
    _val = _z;
#define ZEND_HASH_FOREACH_NUM_KEY_PTR(ht, _h, _ptr)                                                          \
    ZEND_HASH_FOREACH(ht, 0);                                                                                \
    _h = _p->h;                                                                                              \
    _ptr = ZEND_HASH_PTR_CAST(_ptr, Z_PTR_P(_z));
#define ZEND_HASH_FOREACH_STR_KEY_PTR(ht, _key, _ptr)                                                        \
    ZEND_HASH_FOREACH(ht, 0);                                                                                \
    _key = _p->key;                                                                                          \
    _ptr = ZEND_HASH_PTR_CAST(_ptr, Z_PTR_P(_z));
#define ZEND_HASH_FOREACH_KEY_PTR(ht, _h, _key, _ptr)                                                        \
    ZEND_HASH_FOREACH(ht, 0);                                                                                \
    _h = _p->h;                                                                                              \
    _key = _p->key;                                                                                          \
    _ptr = ZEND_HASH_PTR_CAST(_ptr, Z_PTR_P(_z));
#define ZEND_HASH_REVERSE_FOREACH_VAL(ht, _val)                                                              \
    ZEND_HASH_REVERSE_FOREACH(ht, 0);                                                                        \
    _val = _z;
#define ZEND_HASH_REVERSE_FOREACH_PTR(ht, _ptr)                                                              \
    ZEND_HASH_REVERSE_FOREACH(ht, 0);                                                                        \
    _ptr = ZEND_HASH_PTR_CAST(_ptr, Z_PTR_P(_z));

#endif

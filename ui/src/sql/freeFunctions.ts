import { postgresName, type TokenList } from "./tokenList";

// Whether running a read again can change nothing: every function it calls
// is one of the engine's own that only computes a value (aggregates, casts,
// text, date, math and JSON functions). A call of anything else (nextval,
// pg_terminate_backend, GET_LOCK, SLEEP, a user's function, one named
// through a schema) may act each time it runs, so the page never runs such a
// text a second time on its own. An engine not listed here calls nothing
// that counts as free.

const words = (s: string) => s.trim().split(/\s+/);

// The engines' aggregates: each folds rows together into one value.
export const AGGREGATES: ReadonlySet<string> = new Set(
  words(`
    count sum avg min max every any_value
    array_agg string_agg group_concat json_agg jsonb_agg json_object_agg jsonb_object_agg json_arrayagg json_objectagg
    xmlagg bool_and bool_or bit_and bit_or bit_xor stddev stddev_pop stddev_samp std variance var_pop var_samp
    median mode percentile_cont percentile_disc corr covar_pop covar_samp
    regr_slope regr_intercept regr_count regr_r2 regr_avgx regr_avgy regr_sxx regr_syy regr_sxy total
  `),
);

// Free on every engine that has them, beside the aggregates.
const COMMON = words(`
  grouping row_number rank dense_rank percent_rank cume_dist ntile lag lead first_value last_value nth_value
  cast convert coalesce nullif greatest least
  abs ceil ceiling floor round trunc truncate mod power pow sqrt exp ln log log10 log2 sign pi
  degrees radians sin cos tan asin acos atan atan2 cot sinh cosh tanh asinh acosh atanh random
  lower upper length char_length character_length octet_length bit_length substring substr
  trim ltrim rtrim replace concat concat_ws position left right lpad rpad repeat reverse instr hex
  date time datetime year month day hour minute second extract now
  current_date current_time current_timestamp localtime localtimestamp
  json_extract json_object json_array json_type json_valid json_each json_array_length json_quote
`);

const POSTGRES = words(`
  btrim initcap split_part translate ascii chr format overlay md5 sha224 sha256 sha384 sha512 to_hex
  regexp_replace regexp_match regexp_matches regexp_split_to_array regexp_split_to_table regexp_like
  regexp_substr regexp_instr regexp_count strpos starts_with string_to_array string_to_table array_to_string
  encode decode to_char to_number to_date to_timestamp quote_ident quote_literal quote_nullable normalize
  cbrt factorial gcd lcm width_bucket scale min_scale trim_scale div
  date_trunc date_part date_bin age make_date make_time make_timestamp make_timestamptz make_interval
  justify_days justify_hours justify_interval clock_timestamp statement_timestamp transaction_timestamp
  timeofday isfinite
  array_length array_upper array_lower array_ndims array_dims cardinality unnest array_position
  array_positions array_append array_prepend array_cat array_remove array_replace array_fill
  generate_series generate_subscripts
  json_build_object jsonb_build_object json_build_array jsonb_build_array to_json to_jsonb row_to_json
  array_to_json json_extract_path jsonb_extract_path json_extract_path_text jsonb_extract_path_text
  json_array_elements jsonb_array_elements json_array_elements_text jsonb_array_elements_text
  jsonb_each json_each_text jsonb_each_text json_object_keys jsonb_object_keys json_typeof jsonb_typeof
  jsonb_set jsonb_insert jsonb_pretty json_strip_nulls jsonb_strip_nulls json_populate_record
  jsonb_populate_record json_to_record jsonb_to_record jsonb_path_query jsonb_path_exists
  jsonb_path_match jsonb_array_length jsonb_object
  to_tsvector to_tsquery plainto_tsquery phraseto_tsquery websearch_to_tsquery ts_rank ts_rank_cd
  ts_headline setweight isempty lower_inc upper_inc range_merge
  pg_typeof format_type current_database current_schema current_schemas version pg_size_pretty
  num_nulls num_nonnulls to_regclass to_regtype obj_description col_description pg_column_size
  text int2 int4 int8 float4 float8 numeric bool varchar timestamp timestamptz interval
`);

const MYSQL = words(`
  if ifnull isnull interval lcase ucase mid locate field find_in_set elt strcmp space format soundex
  quote bin oct conv unhex ord char crc32 md5 sha sha1 sha2 to_base64 from_base64 substring_index
  regexp_replace regexp_substr regexp_instr regexp_like export_set make_set rand binary
  date_add date_sub adddate subdate addtime subtime datediff timediff timestampdiff timestampadd
  date_format time_format str_to_date from_unixtime unix_timestamp curdate curtime sysdate
  utc_date utc_time utc_timestamp last_day makedate maketime period_add period_diff to_days from_days
  to_seconds sec_to_time time_to_sec microsecond convert_tz get_format dayofmonth dayofweek dayofyear
  week weekday weekofyear yearweek quarter monthname dayname
  json_unquote json_contains json_contains_path json_length json_keys json_value json_set json_insert
  json_replace json_remove json_merge_preserve json_merge_patch json_search json_depth json_pretty
  json_table json_overlaps match against
  database schema user current_user session_user system_user connection_id uuid inet_aton inet_ntoa
`);

const SQLITE = words(`
  char glob ifnull iif like likelihood likely unlikely printf format quote soundex typeof unicode
  zeroblob randomblob julianday strftime unixepoch timediff
  json json_insert json_patch json_remove json_replace json_set json_group_array json_group_object
  json_tree
`);

const FREE: Readonly<Record<string, ReadonlySet<string>>> = {
  postgresql: new Set([...AGGREGATES, ...COMMON, ...POSTGRES]),
  mysql: new Set([...AGGREGATES, ...COMMON, ...MYSQL]),
  sqlite: new Set([...AGGREGATES, ...COMMON, ...SQLITE]),
  csv: new Set([...AGGREGATES, ...COMMON, ...SQLITE]),
};

// The schema PostgreSQL keeps its own functions in.
const CATALOG = "pg_catalog";

// Key words that stand before "(" without calling anything: a subquery, a
// list, a row, a window, a CTE body, an index hint, a grouping.
const NOT_CALLS = new Set(
  words(`
    select from where and or not in exists any some all array row values over filter within join using on
    as by having with recursive materialized lateral union intersect except returning into set distinct
    only tablesample repeatable rollup cube sets partition index key limit offset first next case when
    then else is like ilike between div xor regexp rlike escape for of group columns
  `),
);

// Indexes of the ")" that closes each "(", by the index of the "(".
function closers(code: TokenList): Map<number, number> {
  const out = new Map<number, number>();
  const open: number[] = [];
  for (let i = 0; i < code.length; i++) {
    if (code.isPunct(i, "(")) open.push(i);
    else if (code.isPunct(i, ")") && open.length > 0) out.set(open.pop()!, i);
  }
  return out;
}

// A name followed by its column list and AS ( …: a CTE (WITH c(a, b) AS
// [NOT] [MATERIALIZED] ( … )), not a call.
function namesColumns(code: TokenList, paren: number, close: Map<number, number>): boolean {
  const end = close.get(paren);
  if (end === undefined || !code.isWord(end + 1, "as")) return false;
  let j = end + 2;
  if (code.isWord(j, "not")) j++;
  if (code.isWord(j, "materialized")) j++;
  return code.isPunct(j, "(");
}

export function callsOnlyFreeFunctions(code: TokenList, engine: string): boolean {
  const free = FREE[engine];
  if (!free) return false;
  let close: Map<number, number> | null = null;
  for (let i = 0; i + 1 < code.length; i++) {
    if (!code.isPunct(i + 1, "(")) continue;
    const kind = code.kind(i);
    if (kind !== "word" && kind !== "quoted") continue;
    const lower = code.text(i).toLowerCase();
    if (kind === "word" && NOT_CALLS.has(lower)) continue;
    // A type (x::numeric(10, 2)) or, after AS, a type or an alias with its
    // column list.
    if (code.isPunct(i - 1, ":") && code.isPunct(i - 2, ":")) continue;
    if (code.isWord(i - 1, "as")) continue;
    close ??= closers(code);
    if (namesColumns(code, i + 1, close)) continue;
    // A quoted name may be anything the user made.
    if (kind === "quoted") return false;
    if (code.isPunct(i - 1, ".")) {
      const schema = code.nameOf(i - 2);
      if (engine !== "postgresql" || !schema || postgresName(schema) !== CATALOG) return false;
      if (code.isPunct(i - 3, ".")) return false;
    }
    if (!free.has(lower)) return false;
  }
  return true;
}

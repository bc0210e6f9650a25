import { postgresName, type TokenList } from "./tokenList";

// Whether running a read again can change nothing: every function it calls
// is one of the engine's own that only computes a value (aggregates, casts,
// text, date, math and JSON functions). A call of anything else (nextval,
// pg_terminate_backend, GET_LOCK, SLEEP, a user's function, one named
// through a schema) may act each time it runs, so the page never runs such a
// text a second time on its own. An engine not listed here calls nothing
// that counts as free.

const words = (s: string) => s.trim().split(/\s+/);

const PG = "postgresql";
const MY = "mysql";
const LITE = "sqlite";
type Engine = typeof PG | typeof MY | typeof LITE;

// Names by the engines that have them built in, each name once. A name the
// engine does not have is free for a user's function of that name, which
// would run again. MySQL's names are those of both MySQL and MariaDB, since
// the page does not know which server it talks to.
type Groups = readonly (readonly [readonly Engine[], string])[];

// The aggregates: each folds rows together into one value.
const AGGREGATE_GROUPS: Groups = [
  [[PG, MY, LITE], "count sum avg min max"],
  [[PG, MY], "bit_and bit_or bit_xor stddev stddev_pop stddev_samp variance var_pop var_samp"],
  [[MY, LITE], "group_concat"],
  [
    [PG],
    `every array_agg string_agg json_agg jsonb_agg json_object_agg jsonb_object_agg xmlagg bool_and bool_or
     mode percentile_cont percentile_disc corr covar_pop covar_samp
     regr_slope regr_intercept regr_count regr_r2 regr_avgx regr_avgy regr_sxx regr_syy regr_sxy`,
  ],
  [[MY], "json_arrayagg json_objectagg std"],
  [[LITE], "total json_group_array json_group_object"],
];

// Beside the aggregates, the functions that only compute a value.
const FUNCTION_GROUPS: Groups = [
  [
    [PG, MY, LITE],
    `row_number rank dense_rank percent_rank cume_dist ntile lag lead first_value last_value nth_value
     cast coalesce nullif abs ceil ceiling floor round mod power pow sqrt exp ln log log10 sign pi
     degrees radians sin cos tan asin acos atan atan2 lower upper length substring substr trim ltrim rtrim
     replace char format date time current_date current_time current_timestamp json_object`,
  ],
  [
    [PG, MY],
    `convert greatest least cot char_length character_length octet_length bit_length concat concat_ws position
     left right lpad rpad repeat reverse md5 regexp_replace regexp_substr regexp_instr extract now localtime
     localtimestamp interval current_user session_user`,
  ],
  [[PG, LITE], "trunc sinh cosh tanh asinh acosh atanh random json_each json_array_length like"],
  // On MySQL datetime( is the type with its precision (CONVERT(x, DATETIME(6))), never a call.
  [
    [MY, LITE],
    `log2 instr hex ifnull soundex quote datetime timediff match json_extract json_array json_type json_valid
     json_quote json_set json_insert json_replace json_remove`,
  ],
  [
    [PG],
    `grouping btrim initcap split_part translate ascii chr overlay sha224 sha256 sha384 sha512 to_hex
     regexp_match regexp_matches regexp_split_to_array regexp_split_to_table regexp_like regexp_count strpos
     starts_with string_to_array string_to_table array_to_string encode decode to_char to_number to_date
     to_timestamp quote_ident quote_literal quote_nullable normalize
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
     text int2 int4 int8 float4 float8 numeric bool varchar timestamp timestamptz`,
  ],
  [
    [MY],
    `truncate year month day hour minute second if isnull lcase ucase mid locate field find_in_set elt strcmp
     space bin oct conv unhex ord crc32 sha sha1 sha2 to_base64 from_base64 substring_index export_set
     make_set rand binary
     date_add date_sub adddate subdate addtime subtime datediff timestampdiff timestampadd
     date_format time_format str_to_date from_unixtime unix_timestamp curdate curtime sysdate
     utc_date utc_time utc_timestamp last_day makedate maketime period_add period_diff to_days from_days
     to_seconds sec_to_time time_to_sec microsecond convert_tz get_format dayofmonth dayofweek dayofyear
     week weekday weekofyear yearweek quarter monthname dayname
     json_unquote json_contains json_contains_path json_length json_keys json_value json_merge_preserve
     json_merge_patch json_search json_depth json_pretty json_overlaps
     database schema user system_user connection_id uuid inet_aton inet_ntoa`,
  ],
  [
    [LITE],
    `glob iif likelihood likely unlikely printf typeof unicode zeroblob randomblob julianday strftime
     unixepoch json json_patch json_tree`,
  ],
];

function byEngine(groups: Groups): Record<Engine, Set<string>> {
  const out: Record<Engine, Set<string>> = { [PG]: new Set(), [MY]: new Set(), [LITE]: new Set() };
  for (const [engines, names] of groups) for (const e of engines) for (const n of words(names)) out[e].add(n);
  return out;
}

const FREE_OF = byEngine([...AGGREGATE_GROUPS, ...FUNCTION_GROUPS]);
const FREE: Readonly<Record<string, ReadonlySet<string>>> = { ...FREE_OF, csv: FREE_OF[LITE] };

// Every engine's aggregates: the one-table reading takes a call of any of
// them for rows folded together.
export const AGGREGATES: ReadonlySet<string> = new Set(AGGREGATE_GROUPS.flatMap(([, names]) => words(names)));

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

// The index of the parenthesis that matches each "(" and ")".
function partners(code: TokenList): Map<number, number> {
  const out = new Map<number, number>();
  const open: number[] = [];
  for (let i = 0; i < code.length; i++) {
    if (code.isPunct(i, "(")) open.push(i);
    else if (code.isPunct(i, ")") && open.length > 0) {
      const o = open.pop()!;
      out.set(o, i);
      out.set(i, o);
    }
  }
  return out;
}

// Where a WITH list may name its queries: after WITH [RECURSIVE] and after
// each "," of the list. A WITH opens a list where a query starts (the text's
// start, or after "("), and the list ends at its query's first word.
function withListNames(code: TokenList): Set<number> {
  const names = new Set<number>();
  const inList = [false];
  for (let i = 0; i < code.length; i++) {
    const top = inList.length - 1;
    if (code.isPunct(i, "(")) inList.push(false);
    else if (code.isPunct(i, ")")) {
      if (top > 0) inList.pop();
    } else if (code.isWord(i, "with") && (i === 0 || code.isPunct(i - 1, "("))) {
      inList[top] = true;
      names.add(code.isWord(i + 1, "recursive") ? i + 2 : i + 1);
    } else if (inList[top]) {
      if (code.isPunct(i, ",")) names.add(i + 1);
      else if (code.isWordIn(i, QUERY_WORDS)) inList[top] = false;
    }
  }
  return names;
}

const QUERY_WORDS = words("select values table insert update delete merge");

// A name in a WITH list followed by its column list and AS ( …: a WITH
// query (WITH c(a, b) AS [NOT] [MATERIALIZED] ( … )), not a call. Elsewhere
// the same shape is a function given a column definition list
// (f() AS (v int)), which runs.
function namesColumns(code: TokenList, i: number, pairs: Map<number, number>, listNames: () => Set<number>): boolean {
  const end = pairs.get(i + 1);
  if (end === undefined || !code.isWord(end + 1, "as")) return false;
  let j = end + 2;
  if (code.isWord(j, "not")) j++;
  if (code.isWord(j, "materialized")) j++;
  return code.isPunct(j, "(") && listNames().has(i);
}

// What acts on MySQL without a call: a variable set with :=, MariaDB's NEXT
// VALUE FOR and PREVIOUS VALUE FOR a sequence (LASTVAL's other spelling).
function mysqlActs(code: TokenList, i: number): boolean {
  if (code.isPunct(i, ":")) return code.isPunct(i + 1, "=");
  return code.isKeywordIn(i, ["next", "previous"]) && code.isWord(i + 1, "value") && code.isWord(i + 2, "for");
}

// MySQL words that are built in only within their own form and elsewhere
// may name a user's function: MATCH (…) AGAINST (…) and JSON_TABLE(…
// COLUMNS (…)).
function mysqlForm(code: TokenList, i: number, pairs: Map<number, number>): boolean {
  const opener = (close: number) => (code.isPunct(close, ")") ? (pairs.get(close) ?? -1) : -1);
  if (code.isWord(i, "against")) return code.isWord(opener(i - 1) - 1, "match");
  if (!code.isWord(i, "json_table")) return false;
  const end = pairs.get(i + 1) ?? -1;
  return code.isWord(opener(end - 1) - 1, "columns");
}

export function callsOnlyFreeFunctions(code: TokenList, engine: string): boolean {
  const free = FREE[engine];
  if (!free) return false;
  const mysql = engine === MY;
  let pairs: Map<number, number> | null = null;
  let listNames: Set<number> | null = null;
  const names = () => (listNames ??= withListNames(code));
  for (let i = 0; i < code.length; i++) {
    if (mysql && mysqlActs(code, i)) return false;
    if (!code.isPunct(i + 1, "(")) continue;
    // A word or a quoted name; on MySQL "…" names a function under
    // ANSI_QUOTES, which the page does not know.
    const name = code.nameOf(i);
    if (!name) continue;
    const lower = name.name.toLowerCase();
    if (!name.quoted && NOT_CALLS.has(lower)) continue;
    // A type (x::numeric(10, 2)) or, after AS, a type or an alias with its
    // column list.
    if (code.isPunct(i - 1, ":") && code.isPunct(i - 2, ":")) continue;
    if (code.isWord(i - 1, "as")) continue;
    pairs ??= partners(code);
    if (namesColumns(code, i, pairs, names)) continue;
    // A quoted name may be anything the user made.
    if (name.quoted) return false;
    if (code.isPunct(i - 1, ".")) {
      const schema = code.nameOf(i - 2);
      if (engine !== PG || !schema || postgresName(schema) !== CATALOG) return false;
      if (code.isPunct(i - 3, ".")) return false;
    }
    if (!free.has(lower) && !(mysql && mysqlForm(code, i, pairs))) return false;
  }
  return true;
}

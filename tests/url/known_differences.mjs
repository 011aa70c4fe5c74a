// Cases where our parser deliberately answers differently from Node's URL, each with the answer
// we give (an href or "failure") and why. Every entry must still differ; compare.mjs says so
// when one no longer does.
//
// Most are international names: libidn2 adds the IDNA2008 label rules to the UTS #46 mapping
// browsers use (see launcher/url/idna.cpp). Each of them refuses a host the browser accepts,
// which never widens what the launcher trusts.
const IDNA2008_SYMBOLS = 'libidn2 follows IDNA2008, which disallows symbols and emoji';
const IDNA2008_HYPHENS = 'libidn2 refuses a hyphen at either end of a non-ASCII label';
const IDNA2008_ASCII_PUNCTUATION = 'libidn2 refuses ASCII punctuation inside a non-ASCII label';
const IDNA2008_LABEL_LENGTH = 'libidn2 refuses labels longer than 63 bytes once encoded';
const IDNA2008_ALABEL_ROUNDTRIP = 'libidn2 refuses an A-label that does not decode and encode ' +
  'back to itself';
const BIDI_RULE = 'the bidi rule (required by the standard, skipped by Node) refuses a ' +
  'right-to-left label that starts with a digit';
const DOT_DOT_AT_END = 'Node drops the last path segment of a non-special address ending in ' +
  '"/.."; the standard, like every special scheme, keeps an empty one';
// Node 20 follows an older edition of the standard in two rules of the path.
const CARET_IN_PATH = 'the standard now escapes "^" in a path as "%5E"; Node 20 keeps it as it is';
const BLANK_BEFORE_QUERY = 'in an opaque path the standard now writes a blank just before "?" ' +
  'or "#" as "%20", so the path cannot end in a blank; Node 20 keeps the blank';

export const KNOWN_DIFFERENCES = [
  { input: 'https://xn--ls8h.la/', ours: 'failure', reason: IDNA2008_SYMBOLS },
  { input: 'https://☃.net/', ours: 'failure', reason: IDNA2008_SYMBOLS },
  { input: 'https://💩.la/', ours: 'failure', reason: IDNA2008_SYMBOLS },
  { input: 'https://💩.example/', ours: 'failure', reason: IDNA2008_SYMBOLS },
  { input: 'https://-ü.example/', ours: 'failure', reason: IDNA2008_HYPHENS },
  { input: 'https://ü-.example/', ours: 'failure', reason: IDNA2008_HYPHENS },
  { input: 'https://ü*x.example/', ours: 'failure', reason: IDNA2008_ASCII_PUNCTUATION },
  {
    input: 'https://é' + 'a'.repeat(69) + '.example/',
    ours: 'failure',
    reason: IDNA2008_LABEL_LENGTH,
  },
  { input: 'https://xn--tda-.example/', ours: 'failure', reason: IDNA2008_ALABEL_ROUNDTRIP },
  { input: 'https://xn--ss-.example/', ours: 'failure', reason: IDNA2008_ALABEL_ROUNDTRIP },
  { input: 'https://xn--abc-.example/', ours: 'failure', reason: IDNA2008_ALABEL_ROUNDTRIP },
  { input: 'https://1ب.example/', ours: 'failure', reason: BIDI_RULE },
  { input: 'https://١٢٣.example/', ours: 'failure', reason: BIDI_RULE },
  { input: 'foo://host/..', ours: 'foo://host/', reason: DOT_DOT_AT_END },
  { input: 'foo:/..', ours: 'foo:/', reason: DOT_DOT_AT_END },
  {
    input: 'https://velmoran.ru/"<>`{}^|',
    ours: 'https://velmoran.ru/%22%3C%3E%60%7B%7D%5E|',
    reason: CARET_IN_PATH,
  },
  { input: 'wss://host/^', ours: 'wss://host/%5E', reason: CARET_IN_PATH },
  { input: 'file:///a^b', ours: 'file:///a%5Eb', reason: CARET_IN_PATH },
  { input: 'foo://host/a^b', ours: 'foo://host/a%5Eb', reason: CARET_IN_PATH },
  { input: '^', base: 'https://velmoran.ru/a/', ours: 'https://velmoran.ru/a/%5E',
    reason: CARET_IN_PATH },
  { input: 'data:a b ?x', ours: 'data:a b%20?x', reason: BLANK_BEFORE_QUERY },
  { input: 'data:a b #x', ours: 'data:a b%20#x', reason: BLANK_BEFORE_QUERY },
  { input: 'non-special:opaque  ?hi', ours: 'non-special:opaque %20?hi',
    reason: BLANK_BEFORE_QUERY },
  { input: 'non-special:opaque  #hi', ours: 'non-special:opaque %20#hi',
    reason: BLANK_BEFORE_QUERY },
  { input: 'sc: ?x', ours: 'sc:%20?x', reason: BLANK_BEFORE_QUERY },
];

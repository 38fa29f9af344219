// Reads a JSON value that crossed from the back end into the page's type
// for it, by the rules the back end reads its own records with: a missing
// key takes its field's empty value (empty text, 0, false, nothing), a null
// list or optional record is absent, keys the record does not have are left
// aside. A value of the wrong kind anywhere refuses the whole value, so that
// a screen never meets a field that is not what its type says.

// A value the page cannot take: where it sits, what belonged there, what came.
export class MalformedAnswer extends Error {
  constructor(
    readonly where: string,
    readonly expected: string,
    readonly found: unknown,
  ) {
    super(`malformed answer: ${where} is ${describe(found)}, not ${expected}`);
    this.name = "MalformedAnswer";
  }
}

function describe(value: unknown): string {
  if (value === undefined) return "missing";
  const text = JSON.stringify(value) ?? String(value);
  return text.length > 60 ? text.slice(0, 57) + "..." : text;
}

export interface Shape<T> {
  // `where` names the value in a refusal: the answer's method, then the
  // keys and list positions down to it.
  read(value: unknown, where: string): T;
  // What a record's field holds when its key is missing.
  empty(): T;
}

export type ShapeOf<S> = S extends Shape<infer T> ? T : never;

function scalar<T>(expected: string, holds: (v: unknown) => v is T, empty: T): Shape<T> {
  return {
    read(value, where) {
      if (!holds(value)) throw new MalformedAnswer(where, expected, value);
      return value;
    },
    empty: () => empty,
  };
}

export const text = scalar("a text", (v): v is string => typeof v === "string", "");
export const integer = scalar("an integer", (v): v is number => Number.isInteger(v), 0);
export const number = scalar("a number", (v): v is number => typeof v === "number" && Number.isFinite(v), 0);
export const flag = scalar("true or false", (v): v is boolean => typeof v === "boolean", false);

// A method that answers no value: the shell resolves its call with null.
export const nothing: Shape<void> = {
  read(value, where) {
    if (value !== null && value !== undefined) throw new MalformedAnswer(where, "nothing", value);
  },
  empty: () => undefined,
};

// An optional record or value: null when absent.
export function optional<T>(shape: Shape<T>): Shape<T | null> {
  return {
    read: (value, where) => (value === null || value === undefined ? null : shape.read(value, where)),
    empty: () => null,
  };
}

// A list: null when absent, which differs from a present list of no entries.
export function list<T>(entry: Shape<T>): Shape<T[] | null> {
  return {
    read(value, where) {
      if (value === null || value === undefined) return null;
      if (!Array.isArray(value)) throw new MalformedAnswer(where, "a list", value);
      return value.map((v, i) => entry.read(v, `${where}[${i}]`));
    },
    empty: () => null,
  };
}

type Fields = Record<string, Shape<unknown>>;

// A record under its JSON keys, read field by field into a fresh object.
// (The mapped type is spelt out so that the page's types read as plain
// objects in the type checker's messages.)
export function record<F extends Fields>(fields: F): Shape<{ [K in keyof F]: ShapeOf<F[K]> }> {
  type RecordOf = { [K in keyof F]: ShapeOf<F[K]> };
  const keys = Object.keys(fields) as Array<keyof F & string>;
  const build = (take: (key: keyof F & string) => unknown) => {
    const made = {} as Record<string, unknown>;
    for (const key of keys) made[key] = take(key);
    return made as RecordOf;
  };
  return {
    read(value, where) {
      if (typeof value !== "object" || value === null || Array.isArray(value)) {
        throw new MalformedAnswer(where, "a record", value);
      }
      const source = value as Record<string, unknown>;
      return build((key) =>
        Object.hasOwn(source, key) ? fields[key].read(source[key], `${where}.${key}`) : fields[key].empty(),
      );
    },
    empty: () => build((key) => fields[key].empty()),
  };
}

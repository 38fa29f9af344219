// Storage of the authorization server's records (sessions, grants, codes,
// tokens) in one JSON file under the data folder, so that a client that
// stored its token stays signed in when the service is restarted.
// The whole file is rewritten on each change: the records are few and small.
import fs from 'node:fs';
import path from 'node:path';

const nowSeconds = () => Math.floor(Date.now() / 1000);

export class TokenStore {
  constructor(file) {
    this.file = file;
    this.records = new Map(); // "Model:id" → { payload, expiresAt (s, 0 = never) }
    this.#load();
  }

  #load() {
    let saved;
    try {
      saved = JSON.parse(fs.readFileSync(this.file, 'utf8'));
    } catch (err) {
      if (err.code === 'ENOENT') return;
      // A damaged file only costs the sign-ins: start empty rather than refuse to run.
      console.error(`devservice: ignoring unreadable ${this.file}: ${err.message}`);
      return;
    }
    const now = nowSeconds();
    for (const [key, rec] of Object.entries(saved)) {
      if (!rec.expiresAt || rec.expiresAt > now) this.records.set(key, rec);
    }
  }

  persist() {
    this.#save();
  }

  #save() {
    const now = nowSeconds();
    const out = {};
    for (const [key, rec] of this.records) {
      if (rec.expiresAt && rec.expiresAt <= now) {
        this.records.delete(key);
      } else {
        out[key] = rec;
      }
    }
    fs.mkdirSync(path.dirname(this.file), { recursive: true });
    const tmp = `${this.file}.${process.pid}.tmp`;
    fs.writeFileSync(tmp, JSON.stringify(out), { mode: 0o600 });
    fs.renameSync(tmp, this.file);
  }

  get(key) {
    const rec = this.records.get(key);
    if (!rec) return undefined;
    if (rec.expiresAt && rec.expiresAt <= nowSeconds()) {
      this.records.delete(key);
      return undefined;
    }
    return rec.payload;
  }

  set(key, payload, expiresIn) {
    this.records.set(key, { payload, expiresAt: expiresIn ? nowSeconds() + expiresIn : 0 });
    this.#save();
  }

  delete(key) {
    if (this.records.delete(key)) this.#save();
  }

  deleteWhere(predicate) {
    let changed = false;
    for (const [key, rec] of this.records) {
      if (predicate(key, rec.payload)) {
        this.records.delete(key);
        changed = true;
      }
    }
    if (changed) this.#save();
  }

  // The adapter class that the authorization server instantiates per model.
  adapterClass() {
    const store = this;
    return class StoreAdapter {
      constructor(model) {
        this.model = model;
      }

      key(id) {
        return `${this.model}:${id}`;
      }

      async upsert(id, payload, expiresIn) {
        store.set(this.key(id), payload, expiresIn);
      }

      async find(id) {
        return store.get(this.key(id));
      }

      async findByUid(uid) {
        for (const [key] of store.records) {
          if (!key.startsWith(`${this.model}:`)) continue;
          const payload = store.get(key);
          if (payload?.uid === uid) return payload;
        }
        return undefined;
      }

      async findByUserCode(userCode) {
        for (const [key] of store.records) {
          if (!key.startsWith(`${this.model}:`)) continue;
          const payload = store.get(key);
          if (payload?.userCode === userCode) return payload;
        }
        return undefined;
      }

      async consume(id) {
        const payload = store.get(this.key(id));
        if (!payload) return;
        payload.consumed = nowSeconds();
        store.persist();
      }

      async destroy(id) {
        store.delete(this.key(id));
      }

      async revokeByGrantId(grantId) {
        const prefix = `${this.model}:`;
        store.deleteWhere((key, payload) => key.startsWith(prefix) && payload?.grantId === grantId);
      }
    };
  }
}

// The stored links. Layout under <dataDir>/links:
//   <id>/link.json          the link's record (documents, sizes, SHA-256, figures)
//   <id>/files/<key>        one document's bytes, exactly as received
//   .incoming-<id>/         a link whose upload is still running; removed when
//                           it fails, renamed to <id> when it succeeds
import crypto from 'node:crypto';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';

const INCOMING = '.incoming-';

export class LinkStore {
  constructor(dataDir) {
    this.root = path.join(dataDir, 'links');
    fs.mkdirSync(this.root, { recursive: true });
    this.records = new Map();
    for (const name of fs.readdirSync(this.root)) {
      const dir = path.join(this.root, name);
      if (name.startsWith(INCOMING)) {
        // left by an instance that stopped during an upload
        fs.rmSync(dir, { recursive: true, force: true });
        continue;
      }
      try {
        const record = JSON.parse(fs.readFileSync(path.join(dir, 'link.json'), 'utf8'));
        this.records.set(record.id, record);
      } catch {
        // not a link folder
      }
    }
  }

  begin() {
    const id = crypto.randomBytes(9).toString('base64url');
    const dir = path.join(this.root, `${INCOMING}${id}`);
    const filesDir = path.join(dir, 'files');
    fs.mkdirSync(filesDir, { recursive: true });
    return { id, dir, filesDir };
  }

  async discard(incoming) {
    await fsp.rm(incoming.dir, { recursive: true, force: true });
  }

  async commit(incoming, record) {
    await fsp.writeFile(path.join(incoming.dir, 'link.json'), JSON.stringify(record, null, 2));
    await fsp.rename(incoming.dir, path.join(this.root, record.id));
    this.records.set(record.id, record);
  }

  get(id) {
    return this.records.get(id);
  }

  list() {
    return [...this.records.values()].sort((a, b) => a.createdAt.localeCompare(b.createdAt));
  }

  documentFile(record, index) {
    const doc = record.documents[index];
    return doc && path.join(this.root, record.id, 'files', doc.key);
  }

  // What the account has spared over all its links.
  totalSpared(account) {
    let sum = 0;
    for (const r of this.records.values()) if (r.account === account) sum += r.sparedCarbon;
    return Math.round(sum * 100) / 100;
  }
}

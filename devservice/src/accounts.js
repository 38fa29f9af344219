// The demo accounts of one instance. The account id is the e-mail address:
// it is also the token's subject.
import crypto from 'node:crypto';

export class Accounts {
  constructor(list) {
    this.byEmail = new Map(list.map((a) => [a.email, a]));
  }

  get(email) {
    return this.byEmail.get(email);
  }

  list() {
    return [...this.byEmail.values()];
  }

  // Passwords are compared in constant time even here, so the demo does not
  // teach the wrong habit.
  check(email, password) {
    const account = this.byEmail.get(email);
    if (!account) return undefined;
    const expected = Buffer.from(account.password ?? 'demo');
    const given = Buffer.from(String(password ?? ''));
    if (expected.length !== given.length || !crypto.timingSafeEqual(expected, given)) return undefined;
    return account;
  }
}

// The "/api/auth/me" body: the user with its organisation, keys in this order.
export function userRecord(account) {
  const o = account.organization;
  return {
    email: account.email,
    organization: {
      id: o.id,
      name: o.name ?? '',
      description: o.description ?? '',
      logoImageName: o.logoImageName ?? '',
    },
  };
}

// Page-side mirrors of the records that cross the bridge, under the same JSON
// keys. Each can be built from a plain object or from its JSON text; members
// that are records are built as their record type.

type Source = string | Record<string, any> | null | undefined;

function plain(source: Source): Record<string, any> {
  if (typeof source === "string") return JSON.parse(source) ?? {};
  return source ?? {};
}

function one<T>(make: (s: Source) => T, value: any): T | undefined {
  return value === undefined || value === null ? undefined : make(value);
}

function many<T>(make: (s: Source) => T, value: any): T[] | undefined {
  return Array.isArray(value) ? value.map((v) => make(v)) : undefined;
}

export class Counter {
  name: string;
  value: number;
  unit: string;
  static createFrom(source: Source = {}) { return new Counter(source); }
  constructor(source: Source = {}) {
    const s = plain(source);
    this.name = s.name;
    this.value = s.value;
    this.unit = s.unit;
  }
}

export class Document {
  key: string;
  filename: string;
  fileSize: number;
  static createFrom(source: Source = {}) { return new Document(source); }
  constructor(source: Source = {}) {
    const s = plain(source);
    this.key = s.key;
    this.filename = s.filename;
    this.fileSize = s.fileSize;
  }
}

export class CreateLink {
  documents?: Document[];
  recipientCount: number;
  static createFrom(source: Source = {}) { return new CreateLink(source); }
  constructor(source: Source = {}) {
    const s = plain(source);
    this.documents = many(Document.createFrom, s.documents);
    this.recipientCount = s.recipientCount;
  }
}

export class CreatedLink {
  url: string;
  text: string;
  userCarbon: number;
  sparedCarbon: number;
  counters?: Counter[];
  static createFrom(source: Source = {}) { return new CreatedLink(source); }
  constructor(source: Source = {}) {
    const s = plain(source);
    this.url = s.url;
    this.text = s.text;
    this.userCarbon = s.userCarbon;
    this.sparedCarbon = s.sparedCarbon;
    this.counters = many(Counter.createFrom, s.counters);
  }
}

export class ErrorDTO {
  status: number;
  class: string;
  detail: string;
  title: string;
  static createFrom(source: Source = {}) { return new ErrorDTO(source); }
  constructor(source: Source = {}) {
    const s = plain(source);
    this.status = s.status;
    this.class = s.class;
    this.detail = s.detail;
    this.title = s.title;
  }
}

export class CreatedLinkResponse {
  status: string;
  data?: CreatedLink;
  error?: ErrorDTO;
  static createFrom(source: Source = {}) { return new CreatedLinkResponse(source); }
  constructor(source: Source = {}) {
    const s = plain(source);
    this.status = s.status;
    this.data = one(CreatedLink.createFrom, s.data);
    this.error = one(ErrorDTO.createFrom, s.error);
  }
}

export class LoginOptions {
  sId: string;
  baseUrl: string;
  static createFrom(source: Source = {}) { return new LoginOptions(source); }
  constructor(source: Source = {}) {
    const s = plain(source);
    this.sId = s.sId;
    this.baseUrl = s.baseUrl;
  }
}

export class Oauth2Config {
  AuthURL: string;
  TokenURL: string;
  ClientID: string;
  Audience: string;
  static createFrom(source: Source = {}) { return new Oauth2Config(source); }
  constructor(source: Source = {}) {
    const s = plain(source);
    this.AuthURL = s.AuthURL;
    this.TokenURL = s.TokenURL;
    this.ClientID = s.ClientID;
    this.Audience = s.Audience;
  }
}

export class DefaultRemote {
  oauth2Config?: Oauth2Config;
  baseUrl: string;
  autoConnect: boolean;
  static createFrom(source: Source = {}) { return new DefaultRemote(source); }
  constructor(source: Source = {}) {
    const s = plain(source);
    this.oauth2Config = one(Oauth2Config.createFrom, s.oauth2Config);
    this.baseUrl = s.baseUrl;
    this.autoConnect = s.autoConnect;
  }
}

export class Organization {
  id: number;
  name: string;
  description: string;
  logoImageName: string;
  static createFrom(source: Source = {}) { return new Organization(source); }
  constructor(source: Source = {}) {
    const s = plain(source);
    this.id = s.id;
    this.name = s.name;
    this.description = s.description;
    this.logoImageName = s.logoImageName;
  }
}

export class User {
  email: string;
  organization?: Organization;
  static createFrom(source: Source = {}) { return new User(source); }
  constructor(source: Source = {}) {
    const s = plain(source);
    this.email = s.email;
    this.organization = one(Organization.createFrom, s.organization);
  }
}

export class Session {
  id: string;
  user?: User;
  baseUrl: string;
  static createFrom(source: Source = {}) { return new Session(source); }
  constructor(source: Source = {}) {
    const s = plain(source);
    this.id = s.id;
    this.user = one(User.createFrom, s.user);
    this.baseUrl = s.baseUrl;
  }
}

export class UserConfig {
  defaultRemote?: DefaultRemote;
  sessions?: Session[];
  static createFrom(source: Source = {}) { return new UserConfig(source); }
  constructor(source: Source = {}) {
    const s = plain(source);
    this.defaultRemote = one(DefaultRemote.createFrom, s.defaultRemote);
    this.sessions = many(Session.createFrom, s.sessions);
  }
}

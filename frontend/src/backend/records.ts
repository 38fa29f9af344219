// The records that cross the bridge, under the back end's JSON keys: each
// shape reads what the back end sends (see json-shape.ts for the rules), and
// its type is what the page holds afterwards. The page sends the same forms.
import { flag, integer, list, number, optional, record, text, type ShapeOf } from "./json-shape";

export const counterShape = record({ name: text, value: number, unit: text });
export type Counter = ShapeOf<typeof counterShape>;

export const documentShape = record({ key: text, filename: text, fileSize: integer });
export type Document = ShapeOf<typeof documentShape>;

export const createLinkShape = record({ documents: list(documentShape), recipientCount: integer });
export type CreateLink = ShapeOf<typeof createLinkShape>;

export const createdLinkShape = record({
  url: text,
  text: text,
  userCarbon: number,
  sparedCarbon: number,
  counters: list(counterShape),
});
export type CreatedLink = ShapeOf<typeof createdLinkShape>;

export const errorShape = record({ status: integer, class: text, detail: text, title: text });
export type ErrorDTO = ShapeOf<typeof errorShape>;

// "success", "error" or "canceled"; the page treats any other as an error.
export const createdLinkResponseShape = record({
  status: text,
  data: optional(createdLinkShape),
  error: optional(errorShape),
});
export type CreatedLinkResponse = ShapeOf<typeof createdLinkResponseShape>;

export const loginOptionsShape = record({ sId: text, baseUrl: text });
export type LoginOptions = ShapeOf<typeof loginOptionsShape>;

// The only record whose keys are capitalised.
export const oauth2ConfigShape = record({ AuthURL: text, TokenURL: text, ClientID: text, Audience: text });
export type Oauth2Config = ShapeOf<typeof oauth2ConfigShape>;

export const defaultRemoteShape = record({
  oauth2Config: optional(oauth2ConfigShape),
  baseUrl: text,
  autoConnect: flag,
});
export type DefaultRemote = ShapeOf<typeof defaultRemoteShape>;

export const organizationShape = record({ id: integer, name: text, description: text, logoImageName: text });
export type Organization = ShapeOf<typeof organizationShape>;

// The back end holds a user's organisation by value: it is always a record.
export const userShape = record({ email: text, organization: organizationShape });
export type User = ShapeOf<typeof userShape>;

// A session read from the configuration file may hold no user.
export const sessionShape = record({ id: text, user: optional(userShape), baseUrl: text });
export type Session = ShapeOf<typeof sessionShape>;

export const userConfigShape = record({ defaultRemote: optional(defaultRemoteShape), sessions: list(sessionShape) });
export type UserConfig = ShapeOf<typeof userConfigShape>;

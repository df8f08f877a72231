// The connect step: where the server is and how to sign in. Nothing is sent
// while a field is refused; a probe that succeeds moves on to the host key.
import { ArrowLeft, FolderOpen, Plug } from "lucide-react";
import { useState, type ChangeEvent, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../brand/controls/Button.tsx";
import { Field } from "../../brand/controls/Field.tsx";
import { useBrandText } from "../../brand/text/react.ts";
import { ErrorCallout } from "../errors/ErrorCallout.tsx";
import { normaliseError } from "../errors/normalise.ts";
import type { HostProbe, ShownError, SshAuth, SshTarget } from "../native/types.ts";
import { useAlive } from "../servers/useAlive.ts";
import type { ServerSetupService } from "../service/serverSetupService.ts";
import { Choice } from "./Choice.tsx";
import { StepFooter, StepHeader } from "./StepLayout.tsx";
import { connectAuth, connectTarget, validateConnect, type ConnectErrors, type ConnectForm, type SignInMethod } from "./validation.ts";

export interface ConnectStepProps {
  service: ServerSetupService;
  initial: ConnectForm;
  onBack: () => void;
  onProbed: (form: ConnectForm, target: SshTarget, auth: SshAuth, probe: HostProbe) => void;
}

// Addresses and names are typed as they are: no completion, correction or capitals.
const verbatim = { autoComplete: "off", autoCapitalize: "off", autoCorrect: "off", spellCheck: false } as const;

export function ConnectStep({ service, initial, onBack, onProbed }: ConnectStepProps) {
  const { t } = useTranslation(["connect", "common"]);
  const bt = useBrandText();
  const [form, setForm] = useState(initial);
  const [errors, setErrors] = useState<ConnectErrors>({});
  const [probing, setProbing] = useState(false);
  const [error, setError] = useState<ShownError | null>(null);
  // an answer that arrives after the step was left changes nothing
  const alive = useAlive();

  const set = (patch: Partial<ConnectForm>) => setForm((f) => ({ ...f, ...patch }));
  const fieldError = (field: keyof ConnectErrors) => (errors[field] ? t(errors[field]) : undefined);
  // What every text field of the form shares: its name, value, edits and refusal.
  const bind = (name: Exclude<keyof ConnectForm, "method">) => ({
    name,
    value: form[name],
    onChange: (e: ChangeEvent<HTMLInputElement>) => set({ [name]: e.target.value }),
    error: name === "passphrase" ? undefined : fieldError(name),
  });

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (probing) return;
    const found = validateConnect(form);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    setProbing(true);
    setError(null);
    const target = connectTarget(form);
    const auth = connectAuth(form);
    try {
      const probe = await service.probeHost(target);
      if (alive.current) onProbed(form, target, auth, probe);
    } catch (failure) {
      if (!alive.current) return;
      setError(normaliseError(failure));
      setProbing(false);
    }
  };

  const pickKey = async () => {
    try {
      const path = await service.pickKeyFile();
      if (path !== null && alive.current) set({ keyPath: path });
    } catch {
      // a dialog that fails leaves the field as it is
    }
  };

  const reveal = { show: t("showPassword"), hide: t("hidePassword") };
  return (
    <form className="qv-step" noValidate onSubmit={submit} aria-busy={probing || undefined}>
      <StepHeader eyebrow={t("eyebrow")} title={t("title")} description={t("description")} />
      <div className="qv-step__body">
        <div className="qv-connect__address">
          <Field
            className="qv-field-mono"
            label={t("host")}
            hint={t("hostHint")}
            {...bind("host")}
            {...verbatim}
            inputMode="url"
          />
          <Field
            className="qv-field-mono"
            label={t("port")}
            {...bind("port")}
            autoComplete="off"
            inputMode="numeric"
          />
        </div>
        <Field
          className="qv-field-mono"
          label={t("user")}
          hint={t("userHint")}
          {...bind("user")}
          {...verbatim}
        />
        <Choice<SignInMethod>
          label={t("method")}
          value={form.method}
          onChange={(method) => set({ method })}
          options={[
            { value: "password", label: t("methodPassword") },
            { value: "key", label: t("methodKey") },
          ]}
        />
        {form.method === "password" ? (
          <Field
            label={t("password")}
            hint={t("passwordHint")}
            {...bind("password")}
            revealable
            revealLabels={reveal}
            autoComplete="off"
          />
        ) : (
          <>
            <Field
              className="qv-field-mono"
              label={t("keyPath")}
              hint={t("keyPathHint")}
              {...bind("keyPath")}
              {...verbatim}
              trailing={
                service.canPickFiles ? (
                  <Button size="sm" icon={<FolderOpen size={16} />} onClick={pickKey}>
                    {t("pickKey")}
                  </Button>
                ) : undefined
              }
            />
            <Field
              label={t("passphrase")}
              hint={t("passphraseHint")}
              {...bind("passphrase")}
              revealable
              revealLabels={reveal}
              autoComplete="off"
            />
          </>
        )}
        <details className="qv-disclosure">
          <summary>{t("whereToFind")}</summary>
          <p>{t("whereToFindText")}</p>
        </details>
        {error && <ErrorCallout error={error} />}
      </div>
      <StepFooter
        start={
          <Button variant="ghost" icon={<ArrowLeft size={18} />} disabled={probing} onClick={onBack}>
            {bt("common.back")}
          </Button>
        }
        end={
          <Button type="submit" variant="primary" icon={<Plug size={18} />} busy={probing}>
            {probing ? t("connecting") : t("submit")}
          </Button>
        }
      />
    </form>
  );
}

import type { ApiLike } from "../../api/api";
import type { Definition, DerivedColumnResult, Filter, ProviderId } from "../../api/types";
import { usePreferences } from "../../preferences/usePreferences";
import { plural } from "../../preferences/translate";
import { DerivedColumnComposer } from "../DerivedColumnComposer";
import { DefinitionDetails } from "./DefinitionDetails";
import { columnLabel, optionsOf } from "./definitionEdits";
import { PreviewSample, Skeleton } from "./PreviewSample";
import { RequestBox } from "./RequestBox";
import { inlineTexts, KEYRING_REFUSAL, SQL_PREFIX, TEMPLATES } from "./texts";
import { useComposer, type Composer, type ComposerDataset } from "./useComposer";

export interface EnrichmentComposerProps {
  api: ApiLike;
  dataset: ComposerDataset;
  definitions: Definition[];
  rowIds: string[];
  filters: Filter[];
  keys: Partial<Record<ProviderId, boolean>>;
  keysLoading: boolean;
  onSaved: (definition: Definition) => unknown;
  onDerivedCreated: (result: DerivedColumnResult) => void;
  onConfigure: (provider: ProviderId) => void;
}

// The conversational designer of new columns: the assistant proposes either
// a formula, handed to the calculated-column composer, or an enrichment that
// is tuned, tried on up to three real rows and saved for the panel to run.
export function EnrichmentComposer(props: EnrichmentComposerProps) {
  const { api, dataset, rowIds, filters, keysLoading, onDerivedCreated } = props;
  const composer = useComposer(props);
  const { proposal } = composer;

  return (
    <div className="enrichment-composer">
      {!proposal && <Intro />}
      {composer.conversation.length > 0 && <Conversation entries={composer.conversation} />}
      <RequestBox composer={composer} keysLoading={keysLoading} />
      {!proposal && <Suggestions composer={composer} />}
      {composer.error && <ComposerError composer={composer} />}
      {proposal?.kind === "formula" && (
        <DerivedColumnComposer
          key={proposal.formula.id}
          api={api}
          dataset={{ ...dataset, name: "", sourcePath: "", typeOverrides: {} }}
          formula={proposal.formula}
          explanation={proposal.explanation}
          rowIds={rowIds}
          filters={filters}
          onChange={composer.editFormula}
          onCreated={(result) => {
            composer.markCreated();
            onDerivedCreated(result);
          }}
          onReset={composer.reset}
        />
      )}
      {proposal?.kind === "enrichment" && (
        <EnrichmentProposal {...props} composer={composer} explanation={proposal.explanation} />
      )}
    </div>
  );
}

function Intro() {
  const { t } = usePreferences();
  return (
    <div className="ec-intro">
      <span className="ec-emblem" aria-hidden="true">
        ✧
      </span>
      <h2>
        {t("Una idea.")}
        <br />
        <span className="ec-subtle">{t("Una nueva columna.")}</span>
      </h2>
      <p>
        {t("Cuéntame qué quieres saber.")}
        <br />
        {t("Yo preparo cómo conseguirlo.")}
      </p>
    </div>
  );
}

function Conversation({ entries }: { entries: string[] }) {
  const { t } = usePreferences();
  return (
    <ol className="ec-conversation" aria-label={t("Conversación")}>
      {entries.map((entry, index) => (
        <li key={index} className={index < entries.length - 1 ? "ec-user-message is-earlier" : "ec-user-message"}>
          {entry}
        </li>
      ))}
    </ol>
  );
}

function Suggestions({ composer }: { composer: Composer }) {
  const { t, language } = usePreferences();
  return (
    <div className="ec-suggestions">
      <button
        type="button"
        className="ec-sql-button"
        disabled={composer.phase !== "idle"}
        onClick={() => composer.setRequest(SQL_PREFIX)}
      >
        <span className="ec-suggestion-icon" aria-hidden="true">
          ƒx
        </span>
        <span className="ec-suggestion-title">{inlineTexts(language).sqlButton}</span>
        <span aria-hidden="true">↗</span>
      </button>
      {TEMPLATES.map((template) => (
        <button
          key={template.title}
          type="button"
          className="ec-template"
          disabled={composer.blocked}
          onClick={() => composer.setRequest(t(template.request))}
        >
          <span className="ec-suggestion-icon" aria-hidden="true">
            {template.icon}
          </span>
          <span className="ec-suggestion-title">{t(template.title)}</span>
          <span aria-hidden="true">↗</span>
        </button>
      ))}
    </div>
  );
}

function ComposerError({ composer }: { composer: Composer }) {
  const { t, language } = usePreferences();
  const inline = inlineTexts(language);
  const text = composer.error.replace(/^Error:\s*/, "");
  return (
    <div className="enrichment-error" role="alert">
      <p>{t(text)}</p>
      {text.includes(KEYRING_REFUSAL) && (
        <>
          <p>{inline.keyringHint}</p>
          <button type="button" disabled={composer.checkingAccess} onClick={() => void composer.checkAccess()}>
            {composer.checkingAccess ? inline.checking : inline.checkAccess}
          </button>
        </>
      )}
    </div>
  );
}

function ModelBadge({ definition }: { definition: Definition }) {
  const brisq = definition.provider === "brisq";
  const web = optionsOf(definition).webSearch ? " + web" : "";
  return (
    <span className={`ec-model-badge ${definition.provider}`}>
      {(brisq ? "◈" : "✧") + " " + (brisq ? "Brisq" : "Gemini") + web}
    </span>
  );
}

type ProposalProps = EnrichmentComposerProps & { composer: Composer; explanation: string };

function EnrichmentProposal({ composer, explanation, dataset, definitions, filters }: ProposalProps) {
  const { t } = usePreferences();
  const definition = composer.definition!;
  const { preview, phase, blocked, saved } = composer;
  const previewing = phase === "preview";
  const webSearch = optionsOf(definition).webSearch ?? false;
  const origin =
    composer.scope.length > 0
      ? t("De tu selección")
      : filters.length > 0
        ? t("Respetando tus filtros")
        : t("Primeras filas del archivo");

  return (
    <section className="ec-proposal">
      <header className="ec-proposal-head">
        <div className="ec-eyebrow">{t("TU NUEVA COLUMNA")}</div>
        <h3 className="ec-proposal-name">{definition.name}</h3>
        <ModelBadge definition={definition} />
      </header>
      {explanation && <p className="ec-explanation">{t(explanation)}</p>}
      <div className="ec-flow">
        {definition.inputColumns.map((id, index) => (
          <span key={id}>
            {index > 0 && " + "}
            <span className="ec-flow-input" title={id}>
              {columnLabel(id, dataset.columns, definitions)}
            </span>
          </span>
        ))}
        <span className="ec-flow-arrow" aria-hidden="true">
          {" → "}
        </span>
        <strong>{definition.name}</strong>
      </div>
      <DefinitionDetails
        definition={definition}
        columns={dataset.columns}
        definitions={definitions}
        disabled={blocked || saved}
        rawChoices={composer.rawChoices}
        onRawChoices={composer.setRawChoices}
        onChange={composer.editDefinition}
      />
      {!saved && (
        <>
          <button
            type="button"
            className="ec-preview-button"
            disabled={blocked || definition.inputColumns.length === 0}
            onClick={() => void composer.runPreview()}
          >
            {previewing ? (
              <>
                <span className="ec-spinner" aria-hidden="true" /> {t("Probando con datos reales…")}
              </>
            ) : (
              <>
                <span aria-hidden="true">▷</span> {preview ? t("Volver a probar") : t("Probar hasta 3 filas")}
                <small>{t("Máx. 3 llamadas")}</small>
              </>
            )}
          </button>
          <p className="ec-privacy">
            {origin + t(". Solo se envían las entradas indicadas. ") + (webSearch ? t("La búsqueda web puede tener coste adicional.") : "")}
          </p>
        </>
      )}
      {previewing && <Skeleton />}
      {preview && (
        <>
          <PreviewSample preview={preview} columns={dataset.columns} definitions={definitions} />
          {composer.canSave && (
            <button type="button" className="ec-use-button" disabled={blocked} onClick={() => void composer.save()}>
              {phase === "save" ? t("Preparando…") : t("Usar esta columna y revisar alcance") + " →"}
            </button>
          )}
          {saved && (
            <div className="ec-saved" role="status">
              <p>{t("✓ Columna preparada. Revisa el alcance antes de ejecutar.")}</p>
              <button type="button" className="ec-another" onClick={composer.reset}>
                {t("+ Crear otra columna")}
              </button>
            </div>
          )}
          <p className="ec-footnote">
            {preview.calls +
              plural(
                preview.calls,
                t(" llamada real. La vista previa no modifica tu tabla ni ejecuta el resto del archivo."),
                t(" llamadas reales. La vista previa no modifica tu tabla ni ejecuta el resto del archivo."),
              )}
          </p>
        </>
      )}
    </section>
  );
}

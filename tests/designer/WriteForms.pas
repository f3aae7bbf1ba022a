{ Writes form files with Free Pascal's own component streaming (Classes unit),
  an independent writer of the binary component stream. Each published class
  below stands for a control class of the program's forms; the program writes
  one "TPF0" record per control and one zero byte per control at the end.
  Usage: WriteForms OUTDIR }
program WriteForms;
{$mode objfpc}{$H+}
uses Classes, SysUtils;

type
  TColor = -$7FFFFFFF - 1..$7FFFFFFF;
  TFontCharset = 0..255;
  TFontStyle = (fsBold, fsItalic, fsUnderline, fsStrikeOut);
  TFontStyles = set of TFontStyle;
  TScrollStyle = (ssNone, ssHorizontal, ssVertical, ssBoth);
  TTextLayout = (tlTop, tlCenter, tlBottom);
  TBevelShape = (bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer);
  TBevelStyle = (bsLowered, bsRaised);
  TGridOption = (dgEditing, dgAlwaysShowEditor, dgTitles, dgIndicator, dgColumnResize,
    dgColLines, dgRowLines, dgTabs, dgRowSelect);
  TGridOptions = set of TGridOption;

const
  clBlack = TColor($000000);
  clRed = TColor($0000FF);
  clBtnFace = TColor($8000000F);
  clWindowText = TColor($80000008);

var
  Unknown: Boolean = False; { writes the property "Bogus" that no control has }

function ColorToIdent(Color: Longint; var Ident: string): Boolean;
begin
  Result := True;
  case Color of
    clBlack: Ident := 'clBlack';
    clRed: Ident := 'clRed';
    clBtnFace: Ident := 'clBtnFace';
    clWindowText: Ident := 'clWindowText';
  else Result := False;
  end;
end;

function IdentToColor(const Ident: string; var Color: Longint): Boolean;
begin
  Result := False;
end;

type
  TDataSource = class(TComponent);

  TFont = class(TPersistent)
  private
    FCharset: TFontCharset;
    FColor: TColor;
    FHeight: Integer;
    FName: string;
    FStyle: TFontStyles;
  published
    property Charset: TFontCharset read FCharset write FCharset default 1;
    property Color: TColor read FColor write FColor default clWindowText;
    property Height: Integer read FHeight write FHeight;
    property Name: string read FName write FName;
    property Style: TFontStyles read FStyle write FStyle default [];
  end;

  TBaseControl = class(TComponent)
  private
    FLeft, FTop, FWidth, FHeight, FBogus: Integer;
    FHint: string;
    function BogusStored: Boolean;
  published
    property Left: Integer read FLeft write FLeft;
    property Top: Integer read FTop write FTop;
    property Width: Integer read FWidth write FWidth;
    property Height: Integer read FHeight write FHeight;
    property Hint: string read FHint write FHint;
    property Bogus: Integer read FBogus write FBogus stored BogusStored;
  end;

  TVisualControl = class(TBaseControl)
  private
    FColor: TColor;
    FFont: TFont;
    FParentFont: Boolean;
  public
    constructor Create(AOwner: TComponent); override;
    destructor Destroy; override;
  published
    property Color: TColor read FColor write FColor default clBtnFace;
    property Font: TFont read FFont write FFont;
    property ParentFont: Boolean read FParentFont write FParentFont default True;
  end;

  TDataControl = class(TVisualControl)
  private
    FTabOrder: Integer;
    FDataSource: TDataSource;
    FDataField: string;
    FOnEndOfFile, FOnPrevNavigate: TNotifyEvent;
  published
    property TabOrder: Integer read FTabOrder write FTabOrder;
    property DataSource: TDataSource read FDataSource write FDataSource;
    property DataField: string read FDataField write FDataField;
    property OnEndOfFile: TNotifyEvent read FOnEndOfFile write FOnEndOfFile;
    property OnPrevNavigate: TNotifyEvent read FOnPrevNavigate write FOnPrevNavigate;
  end;

  TLabel = class(TVisualControl)
  private
    FCaption: string;
    FAutoSize: Boolean;
    FLayout: TTextLayout;
  published
    property AutoSize: Boolean read FAutoSize write FAutoSize default True;
    property Caption: string read FCaption write FCaption;
    property Layout: TTextLayout read FLayout write FLayout default tlTop;
  end;

  TBevel = class(TBaseControl)
  private
    FShape: TBevelShape;
    FStyle: TBevelStyle;
  published
    property Shape: TBevelShape read FShape write FShape default bsBox;
    property Style: TBevelStyle read FStyle write FStyle default bsLowered;
  end;

  TZebEdit = class(TDataControl)
  private
    FFirstCharUpper, FInputNumeric: Boolean;
    FMaxLength: Integer;
    FColorOnFocus: TColor;
  published
    property ColorOnFocus: TColor read FColorOnFocus write FColorOnFocus default $808000;
    property FirstCharUpper: Boolean read FFirstCharUpper write FFirstCharUpper;
    property InputNumeric: Boolean read FInputNumeric write FInputNumeric default False;
    property MaxLength: Integer read FMaxLength write FMaxLength default 0;
  end;

  TZebMemo = class(TDataControl)
  private
    FScrollBars: TScrollStyle;
  published
    property ScrollBars: TScrollStyle read FScrollBars write FScrollBars default ssNone;
  end;

  TZebCheckBox = class(TDataControl)
  private
    FCaption, FValueChecked, FValueUnchecked: string;
    FFontColorOnFocus: TColor;
  published
    property Caption: string read FCaption write FCaption;
    property ValueChecked: string read FValueChecked write FValueChecked;
    property ValueUnchecked: string read FValueUnchecked write FValueUnchecked;
    property FontColorOnFocus: TColor read FFontColorOnFocus write FFontColorOnFocus;
  end;

  TZebComboBox = class(TDataControl)
  private
    FItems: TStrings;
    FItemHeight: Integer;
    FItemsAdd: Boolean;
    FText: string;
    procedure SetItems(V: TStrings);
  public
    constructor Create(AOwner: TComponent); override;
    destructor Destroy; override;
  published
    property ItemHeight: Integer read FItemHeight write FItemHeight;
    property Items: TStrings read FItems write SetItems;
    property ItemsAdd: Boolean read FItemsAdd write FItemsAdd default False;
    property Text: string read FText write FText;
  end;

  TZebImage = class(TDataControl)
  private
    FStretch, FCenter: Boolean;
  published
    property Stretch: Boolean read FStretch write FStretch default True;
    property Center: Boolean read FCenter write FCenter default True;
  end;

  TColumnTitle = class(TPersistent)
  private
    FCaption: string;
  published
    property Caption: string read FCaption write FCaption;
  end;

  TColumn = class(TCollectionItem)
  private
    FFieldName: string;
    FWidth: Integer;
    FTitle: TColumnTitle;
  public
    constructor Create(ACollection: TCollection); override;
    destructor Destroy; override;
  published
    property FieldName: string read FFieldName write FFieldName;
    property Title: TColumnTitle read FTitle write FTitle;
    property Width: Integer read FWidth write FWidth;
  end;

  TZebGrid = class(TVisualControl)
  private
    FTabOrder: Integer;
    FDataSource: TDataSource;
    FColumns: TCollection;
    FMemoEditable: Boolean;
    FOptions: TGridOptions;
    FTitleFont: TFont;
  public
    constructor Create(AOwner: TComponent); override;
    destructor Destroy; override;
  published
    property TabOrder: Integer read FTabOrder write FTabOrder;
    property Columns: TCollection read FColumns write FColumns;
    property DataSource: TDataSource read FDataSource write FDataSource;
    property Options: TGridOptions read FOptions write FOptions;
    property TitleFont: TFont read FTitleFont write FTitleFont;
    property MemoEditable: Boolean read FMemoEditable write FMemoEditable;
  end;

  TZebLookupComboBox = class(TDataControl)
  private
    FListSource: TDataSource;
    FKeyField, FListField: string;
  published
    property KeyField: string read FKeyField write FKeyField;
    property ListField: string read FListField write FListField;
    property ListSource: TDataSource read FListSource write FListSource;
  end;

  { Every other value type of the stream, for the reader. }
  TAllValues = class(TComponent)
  private
    FE: Extended;
    FS: Single;
    FC: Currency;
    FD: TDateTime;
    FI64: Int64;
    FQ: QWord;
    FW: WideString;
    FU: UnicodeString;
    FBlob: string;
    procedure ReadBlob(Stream: TStream);
    procedure WriteBlob(Stream: TStream);
  protected
    procedure DefineProperties(Filer: TFiler); override;
  published
    property E: Extended read FE write FE;
    property S: Single read FS write FS;
    property C: Currency read FC write FC;
    property D: TDateTime read FD write FD;
    property I64: Int64 read FI64 write FI64;
    property Q: QWord read FQ write FQ;
    property W: WideString read FW write FW;
    property U: UnicodeString read FU write FU;
  end;

  { A class the program does not know. }
  TZebSlider = class(TBaseControl);

  { The main window: owner of the controls and of the event handlers. }
  TMainForm = class(TComponent)
  published
    procedure EndOfFile(Sender: TObject);
    procedure PrevNavigate(Sender: TObject);
    procedure KundeDblClick(Sender: TObject);
  end;

procedure TAllValues.ReadBlob(Stream: TStream);
begin
end;

procedure TAllValues.WriteBlob(Stream: TStream);
begin
  Stream.WriteBuffer(FBlob[1], Length(FBlob));
end;

procedure TAllValues.DefineProperties(Filer: TFiler);
begin
  inherited;
  Filer.DefineBinaryProperty('Blob', @ReadBlob, @WriteBlob, True);
end;

function TBaseControl.BogusStored: Boolean;
begin
  Result := Unknown;
end;

constructor TVisualControl.Create(AOwner: TComponent);
begin
  inherited Create(AOwner);
  FFont := TFont.Create;
  FFont.Charset := 1;
  FFont.Color := clWindowText;
  FColor := clBtnFace;
  FParentFont := True;
end;

destructor TVisualControl.Destroy;
begin
  FFont.Free;
  inherited;
end;

constructor TZebComboBox.Create(AOwner: TComponent);
begin
  inherited Create(AOwner);
  FItems := TStringList.Create;
end;

destructor TZebComboBox.Destroy;
begin
  FItems.Free;
  inherited;
end;

procedure TZebComboBox.SetItems(V: TStrings);
begin
  FItems.Assign(V);
end;

constructor TColumn.Create(ACollection: TCollection);
begin
  inherited Create(ACollection);
  FTitle := TColumnTitle.Create;
end;

destructor TColumn.Destroy;
begin
  FTitle.Free;
  inherited;
end;

constructor TZebGrid.Create(AOwner: TComponent);
begin
  inherited Create(AOwner);
  FColumns := TCollection.Create(TColumn);
  FTitleFont := TFont.Create;
  FTitleFont.Charset := 1;
  FTitleFont.Color := clWindowText;
end;

destructor TZebGrid.Destroy;
begin
  FColumns.Free;
  FTitleFont.Free;
  inherited;
end;

procedure TMainForm.EndOfFile(Sender: TObject); begin end;
procedure TMainForm.PrevNavigate(Sender: TObject); begin end;
procedure TMainForm.KundeDblClick(Sender: TObject); begin end;

var
  OutDir: string;
  Main: TMainForm;
  DataModule: TComponent;
  Source1, Source2: TDataSource;

{ Writes the controls as one form file: a record per control, then a zero byte per control. }
procedure WriteFile(const Name: string; const Controls: array of TComponent; CutAt: Integer = -1);
var
  Stream: TMemoryStream;
  Writer: TWriter;
  I: Integer;
  Zero: Byte;
begin
  Stream := TMemoryStream.Create;
  try
    for I := Low(Controls) to High(Controls) do
    begin
      Writer := TWriter.Create(Stream, 4096);
      try
        Writer.Root := Main;
        Writer.WriteSignature;
        Writer.WriteComponent(Controls[I]);
      finally
        Writer.Free;
      end;
    end;
    Zero := 0;
    for I := Low(Controls) to High(Controls) do
      Stream.WriteBuffer(Zero, 1);
    if CutAt >= 0 then
      Stream.Size := CutAt;
    Stream.SaveToFile(OutDir + '/' + Name);
  finally
    Stream.Free;
  end;
end;

procedure Place(C: TBaseControl; L, T, W, H: Integer);
begin
  C.Left := L;
  C.Top := T;
  C.Width := W;
  C.Height := H;
end;

procedure BindEvents(C: TDataControl);
begin
  C.OnEndOfFile := @Main.EndOfFile;
  C.OnPrevNavigate := @Main.PrevNavigate;
end;

var
  Lbl, LongLbl, Dup1: TLabel;
  Bev: TBevel;
  Edit, Edit2, Unnamed1, Unnamed2: TZebEdit;
  Memo: TZebMemo;
  Check: TZebCheckBox;
  Combo: TZebComboBox;
  Img: TZebImage;
  Grid: TZebGrid;
  Col: TColumn;
  Lookup: TZebLookupComboBox;
  Slider: TZebSlider;
  AllValues: TAllValues;
  Caption300: string;
  I: Integer;
begin
  OutDir := ParamStr(1);
  RegisterIntegerConsts(TypeInfo(TColor), @IdentToColor, @ColorToIdent);
  Main := TMainForm.Create(nil);
  Main.Name := 'MainForm';
  DataModule := TComponent.Create(nil);
  DataModule.Name := 'Data';
  Source1 := TDataSource.Create(DataModule);
  Source1.Name := 'DataSource1';
  Source2 := TDataSource.Create(DataModule);
  Source2.Name := 'DataSource2';

  Lbl := TLabel.Create(Main);
  Lbl.Name := 'Label1';
  Place(Lbl, 8, 4, 80, 19);
  Lbl.Caption := 'Stra'#$DF'e:';
  Lbl.AutoSize := False;
  Lbl.Layout := tlCenter;
  Lbl.Font.Style := [fsBold, fsItalic];
  Lbl.Font.Name := 'MS Sans Serif';
  Lbl.Font.Height := -11;
  Lbl.ParentFont := False;

  Bev := TBevel.Create(Main);
  Bev.Name := 'Bevel1';
  Place(Bev, 2, 2, 400, 300);
  Bev.Style := bsRaised;
  Bev.Shape := bsFrame;

  Edit := TZebEdit.Create(Main);
  Edit.Name := 'ZebEdit1';
  Place(Edit, 92, 4, 200, 19);
  Edit.Color := $00C0FFFF;             { a number: light yellow }
  Edit.Font.Name := 'Fixedsys';
  Edit.Font.Height := -11;
  Edit.ParentFont := False;
  Edit.TabOrder := 0;
  Edit.DataSource := Source1;
  Edit.DataField := 'NAME';
  Edit.Hint := 'Gr'#$FC#$DF'e '#$80;     { umlauts and the euro sign in Windows-1252 }
  Edit.MaxLength := 30;
  Edit.FirstCharUpper := True;
  BindEvents(Edit);

  Memo := TZebMemo.Create(Main);
  Memo.Name := 'ZebMemo1';
  Place(Memo, 92, 28, 300, 65);
  Memo.TabOrder := 1;
  Memo.DataSource := Source1;
  Memo.DataField := 'NOTIZ';
  Memo.ScrollBars := ssVertical;
  BindEvents(Memo);

  Check := TZebCheckBox.Create(Main);
  Check.Name := 'ZebCheckBox1';
  Place(Check, 92, 100, 110, 19);
  Check.TabOrder := 2;
  Check.DataSource := Source1;
  Check.DataField := 'AKTIV';
  Check.Caption := 'aktiv';
  Check.ValueChecked := 'Wahr;Ja;True';
  Check.ValueUnchecked := 'Falsch;Nein;False';
  Check.FontColorOnFocus := clBlack;
  BindEvents(Check);

  Combo := TZebComboBox.Create(Main);
  Combo.Name := 'ZebComboBox1';
  Place(Combo, 92, 124, 150, 23);
  Combo.TabOrder := 3;
  Combo.DataSource := Source1;
  Combo.DataField := 'ORT';
  Combo.ItemHeight := 15;
  Combo.Items.Add('Berlin');
  Combo.Items.Add('K'#$F6'ln');
  Combo.Items.Add('M'#$FC'nchen');
  Combo.Text := 'Berlin';
  BindEvents(Combo);
  Combo.OnPrevNavigate := @Main.KundeDblClick; { a handler the program lacks }

  Img := TZebImage.Create(Main);
  Img.Name := 'ZebImage1';
  Place(Img, 93, 150, 100, 89);
  Img.TabOrder := 4;
  Img.DataSource := Source1;
  Img.DataField := 'SCAN';
  Img.Stretch := False;

  Grid := TZebGrid.Create(Main);
  Grid.Name := 'ZebGrid1';
  Place(Grid, 4, 250, 380, 120);
  Grid.TabOrder := 5;
  Grid.DataSource := Source2;
  Grid.MemoEditable := True;
  Grid.Options := [dgTitles, dgIndicator, dgColLines, dgRowLines];
  Grid.TitleFont.Name := 'MS Sans Serif';
  Grid.TitleFont.Height := -11;
  Col := TColumn(Grid.Columns.Add);
  Col.FieldName := 'NAME';
  Col.Title.Caption := 'Name';
  Col.Width := 120;
  Col := TColumn(Grid.Columns.Add);
  Col.FieldName := 'ORT';
  Col.Title.Caption := 'Wohnort';
  Col.Width := 90;

  Lookup := TZebLookupComboBox.Create(Main);
  Lookup.Name := 'ZebLookupComboBox1';
  Place(Lookup, 92, 380, 145, 23);
  Lookup.TabOrder := 6;
  Lookup.DataSource := Source1;
  Lookup.DataField := 'KDNR';
  Lookup.ListSource := Source2;
  Lookup.KeyField := 'KDNR';
  Lookup.ListField := 'NAME';
  Lookup.Color := clRed;
  BindEvents(Lookup);

  { all classes, in the order rule: non-windowed first, then by tab order }
  WriteFile('ALL.FRM', [Lbl, Bev, Edit, Memo, Check, Combo, Img, Grid, Lookup]);

  { a caption longer than 255 characters }
  LongLbl := TLabel.Create(Main);
  LongLbl.Name := 'Label2';
  Place(LongLbl, 4, 4, 600, 40);
  Caption300 := '';
  for I := 1 to 30 do
    Caption300 := Caption300 + 'Zeile '#$E4#$F6#$FC' ';
  LongLbl.Caption := Caption300;
  WriteFile('LONG.FRM', [LongLbl]);

  { empty names (controls placed in the designer) and a name that is taken twice }
  Unnamed1 := TZebEdit.Create(Main);
  Place(Unnamed1, 92, 4, 200, 19);
  Unnamed2 := TZebEdit.Create(Main);
  Place(Unnamed2, 92, 28, 200, 19);
  Unnamed2.TabOrder := 1;
  Dup1 := TLabel.Create(Main);
  Dup1.Name := 'DsnStage1';          { the stage's own name }
  Place(Dup1, 4, 52, 50, 19);
  Edit2 := TZebEdit.Create(Main);
  Edit2.Name := 'ZebEdit2';
  Place(Edit2, 92, 52, 200, 19);
  Edit2.TabOrder := 2;
  WriteFile('NAMES.FRM', [Dup1, Unnamed1, Unnamed2, Edit2, Edit2]);

  { damaged variants: cut inside the third record, an unknown class, an unknown property }
  WriteFile('CUT.FRM', [Lbl, Edit, Memo], 250);
  Slider := TZebSlider.Create(Main);
  Slider.Name := 'Slider1';
  Place(Slider, 1, 2, 3, 4);
  WriteFile('CLASS.FRM', [Lbl, Slider, Edit]);
  Unknown := True;
  WriteFile('PROP.FRM', [Lbl, Edit]);
  Unknown := False;

  AllValues := TAllValues.Create(Main);
  AllValues.Name := 'Values1';
  AllValues.E := 1.5;
  AllValues.S := -0.25;
  AllValues.C := 12.3456;
  AllValues.D := 36526.5;
  AllValues.I64 := Int64(-5000000000);
  AllValues.Q := QWord(18000000000000000000);
  AllValues.W := WideString('Gr'#$00FC#$00DF'e '#$20AC);
  AllValues.U := UnicodeString('K'#$00F6'ln '#$0416);
  AllValues.FBlob := #1#2#0#$FF;
  WriteFile('VALUES.FRM', [AllValues]);

  Main.Free;
  DataModule.Free;
end.
